<layout src="/app/layout/page.tpl">
<block id="title">Sign in</block>
<block id="content">
<div class="signin">
<h1>Sign in</h1>
{{with .Error}}<p class="error" id="signin-error">{{.}}</p>{{end}}
<form method="post" action="/signin">
<label>Name <input name="name" value="{{.Name}}" autocomplete="username" required></label>
<label>Password <input name="password" type="password" autocomplete="current-password" required></label>
<button type="submit">Sign in</button>
</form>
</div>
</block>
</layout>
<style>
.signin { max-width: 24rem; }
.signin label { display: block; margin: .75rem 0; }
.signin input { display: block; width: 100%; padding: .4rem; }
.error { color: #8a1c1c; background: #fde8e8; padding: .5rem; border-radius: 4px; }
</style>
