<layout src="/app/layout/main.tpl">
<block id="title">Not found · Varn</block>
<block id="content">
<main class="problem" id="not-found">
<h1>Nothing here</h1>
<p>There is no page at this address. <a href="/">Back to the home page</a>.</p>
</main>
</block>
<block id="header"><part src="/app/part/nav.tpl"></part></block>
</layout>
<style>
.problem h1 { color: #8a1c1c; }
</style>
