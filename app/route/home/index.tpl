<layout src="/app/layout/main.tpl">
<block id="title">Varn</block>
<block id="content">
<main class="page">
<h1>Varn</h1>
<p class="lead">It works: this page was generated from app/route/home/index.tpl.</p>
<section class="card">
<h2>Component scripts</h2>
<ul>
<li>Plain script, moved to a file: <span class="status" id="plain">not run</span></li>
<li>Module script, moved to a file: <span class="status" id="module">not run</span></li>
<li>Inline script, left in place: <span class="status" id="inline">not run</span></li>
<li>Script with an unload hook: <span class="status" id="unload">not run</span></li>
</ul>
<p class="note">Styles: <a href="/app/pub/css/app.gen.css">app/pub/css/app.gen.css</a>.</p>
</section>
<section class="card">
<h2>Session and template functions</h2>
<p>Visitor: <span id="user" title="{{.Sess.User_name}}">{{with .Sess}}{{.User_name}}{{else}}guest{{end}}</span>
{{- range .Sess.Roles}} <span class="role">{{.}}</span>{{end}}</p>
<p><a id="user-link" href="/?user={{.Sess.User_name}}">This page for the visitor</a>, and as JSON:
<a href="/api/session">/api/session</a>.</p>
<p>Brom says: <span id="brom">{{Brom}}</span></p>
{{if eq .Sess.User_id 0}}
<form method="post" action="/signin" class="account">
<input name="name" placeholder="name" aria-label="name" autocomplete="username">
<input name="password" type="password" placeholder="password" aria-label="password" autocomplete="current-password">
<button type="submit" id="signin">Sign in</button>
</form>
{{else}}
<form method="post" action="/signout" class="account">
<button type="submit" id="signout">Sign out</button>
<a href="/members">Members</a> <a href="/admin">Admin</a>
</form>
{{end}}
</section>
<section class="card figure">
<h2>Layout, partial and image</h2>
<p>The page shell comes from a layout, the navigation bar from a partial, and this picture is a
WebP variant that the generator made from <a href="/app/pub/img/demo.png">app/pub/img/demo.png</a>.</p>
<img webp src="/app/pub/img/demo.png" w="480" q="80" alt="A blue field with a light panel and an orange disc">
</section>
</main>
<script>
  const plain = document.getElementById("plain");
  plain.textContent = "ran";
  plain.classList.add("ran");
</script>
<script type="module">
  const mod = document.getElementById("module");
  mod.textContent = "ran as module";
  mod.classList.add("ran");
</script>
<script inline="true">
  window.varnUser = {{.Sess.User_name}};
  (function () {
    const el = document.getElementById("inline");
    el.textContent = "ran inline";
    el.classList.add("ran");
  })();
</script>
<script>
  const hook = document.getElementById("unload");
  hook.textContent = "ran, waiting for unload";
  hook.classList.add("ran");
  function unload() {
    console.log("home page left the document");
  }
</script>
</block>
<block id="header">
<part src="/app/part/nav.tpl">
<li><a href="/">Home</a></li>
<li><a href="/app/pub/css/app.gen.css">Style sheet</a></li>
</part>
</block>
</layout>
<style>
/* Rules of the home page. Plain selectors get this component's class; :global ones stay as
   written; :cascade ones also reach into components nested in this one. */
:global body { margin: 0; font-family: system-ui, sans-serif; background: #f4f5f7; color: #1d2330; }
:global *, :global *::before, :global *::after { box-sizing: border-box; }
.page { max-width: 44rem; margin: 0 auto; padding: 2rem 1rem; }
.page h1 { font-size: 2.4rem; margin: 0 0 .25rem; letter-spacing: -.02em; }
.lead { color: #4a5468; margin-top: 0; }
.card { background: #fff; border-radius: 8px; padding: 1rem 1.25rem; margin: 1rem 0;
        box-shadow: 0 1px 3px rgba(0, 0, 0, .12); }
.card h2 { margin-top: 0; font-size: 1.15rem; }
.status { display: inline-block; min-width: 6rem; padding: 0 .5rem; border-radius: 4px;
          background: #fde8e8; color: #8a1c1c; }
.status.ran { background: #e3f6e8; color: #1b6b34; }
.card a:cascade { color: #2456c7; }
.note :cascade { font-size: .9rem; color: #6b7385; }
.figure img { display: block; max-width: 100%; height: auto; border-radius: 6px; }
li a { color: #ffffff; text-decoration: none; }
li a:hover { text-decoration: underline; }
@media (max-width: 600px) {
  .page { padding: 1rem .5rem; }
  .page h1 { font-size: 1.8rem; }
}
@media print {
  .card { box-shadow: none; border: 1px solid #ccc; }
}
</style>
