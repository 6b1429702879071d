#include "app/route/home/index.h"

namespace home {

void Index(varn::Req&, varn::Res res) {
  res.Send("<!DOCTYPE html>\n<html><head><title>Varn</title></head>"
           "<body><h1>Varn</h1><p>It works.</p></body></html>\n");
}

}  // namespace home
