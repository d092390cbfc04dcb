#include "core/protocol/monitor_list.h"

#include <algorithm>
#include <set>

#include "core/base/json_fields.h"

namespace brindle::protocol {

using namespace jsonfields;

namespace {

constexpr std::string_view kEntry = "monitor";

// Printable ASCII only: an id is shown and printed as it came.
bool validId(std::string_view id) {
    return !id.empty() && id.size() <= kMaxMonitorIdLength && id != kAllMonitors &&
           std::all_of(id.begin(), id.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

Json monitorsToJson(const std::vector<MonitorEntry>& monitors) {
    Json list = Json::array();
    for (const MonitorEntry& m : monitors) {
        Json j = Json::object();
        j["id"] = m.id;
        j["name"] = m.name;
        j["x"] = m.x;
        j["y"] = m.y;
        j["width"] = m.width;
        j["height"] = m.height;
        j["primary"] = m.primary;
        list.push_back(std::move(j));
    }
    return list;
}

Result<std::vector<MonitorEntry>> monitorsFromJson(const Json& value) {
    if (!value.is_array() || value.size() > kMaxMonitors) return fail(wrongType("message", "monitors"));
    std::vector<MonitorEntry> out;
    std::set<std::string> ids;
    for (const Json& item : value) {
        MonitorEntry m;
        auto st = forEachField(item, kEntry, [&](const std::string& k, const Json& v) -> Status {
            if (k == "id") return readString(v, kEntry, "id", m.id);
            if (k == "name") return readString(v, kEntry, "name", m.name);
            if (k == "x") return readInt(v, kEntry, "x", m.x);
            if (k == "y") return readInt(v, kEntry, "y", m.y);
            if (k == "width") return readInt(v, kEntry, "width", m.width);
            if (k == "height") return readInt(v, kEntry, "height", m.height);
            if (k == "primary") return readBool(v, kEntry, "primary", m.primary);
            return ok();
        });
        if (!st) return fail(st.error());
        const bool fits = m.width >= 1 && m.width <= kMaxMonitorSide && m.height >= 1 && m.height <= kMaxMonitorSide &&
                          m.x >= -kMaxMonitorOffset && m.x <= kMaxMonitorOffset && m.y >= -kMaxMonitorOffset &&
                          m.y <= kMaxMonitorOffset;
        if (!validId(m.id) || !ids.insert(m.id).second || m.name.size() > kMaxMonitorNameBytes || !fits)
            return fail("monitor list entry is out of bounds");
        out.push_back(std::move(m));
    }
    return out;
}

bool validMonitorChoice(std::string_view choice) { return choice == kAllMonitors || validId(choice); }

}  // namespace brindle::protocol
