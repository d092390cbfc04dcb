// Boost.URL's compiled part, for builds where no prebuilt library exists (the Windows cross
// build and the libc++ fuzz build).
#include <boost/url/src.hpp>
