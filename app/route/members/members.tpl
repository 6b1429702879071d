<layout src="/app/layout/main.tpl">
<block id="title">Members · Varn</block>
<block id="content">
<main class="members">
<h1>Members</h1>
<p>Only visitors with the role Member see this page. You are <span id="member">{{.Sess.User_name}}</span>.</p>
</main>
</block>
<block id="header"><part src="/app/part/nav.tpl"></part></block>
</layout>
