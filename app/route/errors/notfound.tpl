<layout src="/app/layout/page.tpl">
<block id="title">Not found</block>
<block id="content">
<div class="problem" id="not-found">
<h1>Nothing here</h1>
<p>There is no page at this address. <a href="/">Back to the home page</a>.</p>
</div>
</block>
</layout>
<style>
.problem h1 { color: #8a1c1c; }
</style>
