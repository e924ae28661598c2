/*
 * Builds the shared services; streaming_ is declared last, so everything it borrows already exists
 * when it is built.
 */
#include "services.h"

namespace mirla {

Services::Services(ServicesOptions options)
    : root(std::move(options.root)),
      streaming_base_url(std::move(options.streaming_base_url)),
      apps(root),
      movies(options.movie_cache_bytes),
      streaming_{root, apps, sessions, movies, buffers, std::move(options.clocks)} {}

}  // namespace mirla
