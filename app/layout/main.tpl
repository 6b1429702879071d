<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><block id="title">Varn</block></title>
<link rel="stylesheet" href="/app/pub/css/app.gen.css">
</head>
<body>
<header class="shell-header"><block id="header"></block></header>
<div class="shell-main"><block id="content"><p>Nothing here yet.</p></block></div>
<footer class="shell-footer"><small>Made with Varn</small></footer>
</body>
</html>
<style>
body { margin: 0; font-family: system-ui, sans-serif; background: #f4f6fa; color: #1c2333; }
.shell-header { background: #1e3c72; }
.shell-main { max-width: 60rem; margin: 0 auto; padding: 1.5rem 1rem 3rem; }
.shell-footer { text-align: center; padding: 1rem; color: #5b6478; border-top: 1px solid #dde2ec; }
</style>
