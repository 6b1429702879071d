<layout src="/app/layout/main.tpl">
<block id="title">No access · Varn</block>
<block id="content">
<main class="problem" id="forbidden">
<h1>No access</h1>
<p>{{with .Sess}}Signed in as {{.User_name}}, you may not open this page.{{else}}You may not open this page.{{end}}
<a href="/signin">Sign in</a> with another account, or go <a href="/">back to the home page</a>.</p>
</main>
</block>
<block id="header"><part src="/app/part/nav.tpl"></part></block>
</layout>
<style>
.problem h1 { color: #8a1c1c; }
</style>
