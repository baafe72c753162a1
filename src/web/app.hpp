#pragma once

// The program's route table, shared by the executable and its tests.

#include "http/router.hpp"
#include "solver/engine.hpp"
#include "support/file_set.hpp"
#include "web/page.hpp"

namespace lexavane::web {

// "/static/" to the static files of `staticFS`, everything else to the
// search page. Holds references: the arguments must outlive the router.
http::Mux newMux(const solver::Engine& engine, const PageTemplate& tmpl, const FileSet& staticFS);

}  // namespace lexavane::web
