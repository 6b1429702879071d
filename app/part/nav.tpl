<nav class="nav">
  <a class="nav-brand" href="/">Varn</a>
  <ul class="nav-links"><slot><li><a href="/">Home</a></li></slot></ul>
</nav>
<style>
.nav { display: flex; align-items: center; gap: 2rem; max-width: 60rem; margin: 0 auto; padding: 0.75rem 1rem; }
.nav-brand { color: #f5a623; font-weight: 700; font-size: 1.25rem; text-decoration: none; }
.nav-links { display: flex; gap: 1rem; list-style: none; margin: 0; padding: 0; }
.nav-links a { color: #ffffff; text-decoration: none; }
.nav-links a:hover { text-decoration: underline; }
</style>
