<layout src="/app/layout/main.tpl">
<block id="title"><block id="title">Varn</block></block>
<block id="header">
<part src="/app/part/nav.tpl">
<li><a href="/">Home</a></li>
<li><a href="/members">Members</a></li>
<li><a href="/admin">Admin</a></li>
<li><a href="/signin">Sign in</a></li>
</part>
</block>
<block id="content"><main class="page"><block id="content"></block></main></block>
</layout>
<style>
.page { max-width: 44rem; margin: 0 auto; padding: 2rem 1rem; }
.page h1 { margin-top: 0; }
</style>
