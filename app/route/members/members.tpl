<layout src="/app/layout/page.tpl">
<block id="title">Members</block>
<block id="content">
<div class="members">
<h1>Members</h1>
<p>Only visitors with the role Member see this page. You are <span id="member">{{.Sess.User_name}}</span>.</p>
</div>
</block>
</layout>
