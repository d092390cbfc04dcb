#pragma once
// What every net::Stream promises, as one suite run against each implementation: the test
// program of the layer that owns a stream instantiates StreamContract with a factory of
// connected pairs, so that the fakes pass exactly the checks the real streams pass.
//
//   INSTANTIATE_TEST_SUITE_P(Streams, StreamContract,
//                            ::testing::Values(StreamPairFactory{"Tcp", makeTcpPair}),
//                            streamPairName);
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/net/stream.h"

namespace brindle {
// Failures show the error's text and code rather than its bytes.
void PrintTo(const Error& e, std::ostream* os);
}  // namespace brindle

namespace brindle::testing {

// Two connected ends: what one writes the other reads.
struct StreamPair {
    enum class Call { read, write };

    // Whatever the ends need alive (a listener, a TLS context); released after both ends.
    std::vector<std::shared_ptr<void>> keep;
    std::shared_ptr<net::Stream> a, b;
    // True once a read or a write on `a` waits for its peer; false at the deadline. Unset, the
    // suite waits until the calling thread sleeps in the kernel instead.
    std::function<bool(Call, Clock::time_point)> waitBlocked;
};

struct StreamPairFactory {
    std::string name;  // names the instance: letters and digits only
    std::function<Result<StreamPair>()> make;
};
inline void PrintTo(const StreamPairFactory& f, std::ostream* os) { *os << f.name; }

class StreamContract : public ::testing::TestWithParam<StreamPairFactory> {
protected:
    void SetUp() override;
    // Closes both ends so that no thread of a failed test stays blocked.
    void TearDown() override;

    StreamPair pair;
};

std::string streamPairName(const ::testing::TestParamInfo<StreamPairFactory>& info);

}  // namespace brindle::testing
