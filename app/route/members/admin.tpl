<layout src="/app/layout/main.tpl">
<block id="title">Admin · Varn</block>
<block id="content">
<main class="admin">
<h1>Admin</h1>
<p>Only visitors with the role Admin see this page. You are <span id="admin">{{.Sess.User_name}}</span>.</p>
</main>
</block>
<block id="header"><part src="/app/part/nav.tpl"></part></block>
</layout>
