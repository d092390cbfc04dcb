// Boost.URL's compiled part, for builds where no prebuilt library exists (the Windows cross
// build).
#include <boost/url/src.hpp>
