#pragma once

// The files compiled into the executable for the web front: the page
// template "web/templates/index.html" and the static tree "web/static/".

#include "support/file_set.hpp"

namespace lexavane::web {

extern const FileSet webAssets;

}  // namespace lexavane::web
