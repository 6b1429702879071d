<layout src="/app/layout/page.tpl">
<block id="title">Admin</block>
<block id="content">
<div class="admin">
<h1>Admin</h1>
<p>Only visitors with the role Admin see this page. You are <span id="admin">{{.Sess.User_name}}</span>.</p>
</div>
</block>
</layout>
