<layout src="/app/layout/page.tpl">
<block id="title">Note {{.Id}}</block>
<block id="content">
<div class="note">
<h1>Note {{.Id}}</h1>
<p id="text">{{.Text}}</p>
<p><a href="/notes">All notes</a></p>
</div>
</block>
</layout>
