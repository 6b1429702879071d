#pragma once
// The notes of docs/tutorial.md: a list kept in memory, a form, a page per note, JSON.
#include "varn/request.h"
#include "varn/response.h"

namespace notes {

void List(varn::Req& req, varn::Res res);    // GET /notes: the notes and a form
void Add(varn::Req& req, varn::Res res);     // POST /notes: adds one, then 303 to /notes
void Show(varn::Req& req, varn::Res res);    // GET /notes/{id}: one note, 404 when none
void Clear(varn::Req& req, varn::Res res);   // POST /notes/clear: removes all (Admin)
void Api(varn::Req& req, varn::Res res);     // GET /api/notes: the notes as JSON
void Upload(varn::Req& req, varn::Res res);  // POST /notes/upload: the uploaded file, echoed

}  // namespace notes
