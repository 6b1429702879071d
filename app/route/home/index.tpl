<layout src="/app/layout/main.tpl">
<block id="title">Home · Varn</block>
<block id="header">
<part src="/app/part/nav.tpl">
<li><a href="/">Home</a></li>
<li><a href="/app/pub/img/demo.png">Original image</a></li>
</part>
</block>
<block id="content">
<section class="hero">
<h1>Welcome to Varn</h1>
<p>This page is wrapped in a layout, its navigation bar is a partial, and the picture below is a WebP variant made at start-up.</p>
<img webp src="/app/pub/img/demo.png" w="480" q="80" alt="Blue field with a light panel and an orange disc">
</section>
</block>
</layout>
<style>
.hero h1 { margin-top: 0; }
.hero img { display: block; max-width: 100%; height: auto; border-radius: 8px; }
li a { color: #ffffff; text-decoration: none; }
li a:hover { text-decoration: underline; }
</style>
