// The choice of a footer file for each analysed part: by content type and
// the sender's address, then the sender's domain, then the type alone.
#pragma once

#include "app/mime.h"
#include "foundation/string.h"

// For each part of byType, tests in the program's directory (ending in "/")
//   TYPE.ADDRESS.footer, TYPE.ADDRESS-WITHOUT-"-report".footer,
//   TYPE.DOMAIN.footer, TYPE.footer
// (TYPE the content type with "/" as "-", plain/text as text-plain) and puts
// a copy with the first existing path into byOffset under its offset; the
// first entry for an offset stays. Address and domain candidates that could
// name a file outside the directory are skipped.
void ChooseFooters(const PartsByType& byType, const zan::string& directory,
                   const zan::string& sender, PartsByOffset& byOffset);
