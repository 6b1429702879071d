<layout src="/app/layout/page.tpl">
<block id="title">Notes</block>
<block id="content">
<div class="notes">
<h1>Notes</h1>
<ol id="notes">{{range .Notes}}<li><a href="/notes/{{.Id}}">{{.Text}}</a></li>{{end}}</ol>
<form method="post" action="/notes">
<input name="text" aria-label="note" required>
<button type="submit" id="add">Add</button>
</form>
<form method="post" action="/notes/upload" enctype="multipart/form-data" id="upload">
<input type="file" name="file" aria-label="file">
<button type="submit">Upload, get it back</button>
</form>
</div>
</block>
</layout>
