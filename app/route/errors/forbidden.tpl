<layout src="/app/layout/page.tpl">
<block id="title">No access</block>
<block id="content">
<div class="problem" id="forbidden">
<h1>No Access</h1>
<p>{{with .Sess}}Signed in as {{.User_name}}, you may not open this page.{{else}}You may not open this page.{{end}}
<a href="/signin">Sign in</a> with another account, or go <a href="/">back to the home page</a>.</p>
</div>
</block>
</layout>
<style>
.problem h1 { color: #8a1c1c; }
</style>
