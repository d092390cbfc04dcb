/*
 * Turns the picked paths into a flat list of entries by walking each one depth first. An item that
 * cannot be sent becomes a line in the skipped list and the walk goes on; only too many entries
 * ends it with an error. The picked items themselves are held to stricter rules: a missing one or
 * a repeated name fails the whole collection.
 */
#include "core/files/outgoing.h"

#include <algorithm>
#include <set>

#include "core/files/safe_name.h"

namespace brindle::files {

namespace fs = std::filesystem;

namespace {

class Walker {
public:
    explicit Walker(OutgoingItems& out) : out_(out) {}

    Status add(const fs::path& source, const std::string& relative, std::size_t depth) {
        const std::string name = utf8Of(source.filename());
        if (auto problem = nameProblem(name)) return skip(relative, *problem);
        // A picked item has depth 0, so the deepest one sent has depth 31, which makes 32 names,
        // the most that splitSafePath accepts.
        if (depth >= kMaxDepth) return skip(relative, "a folder tree deeper than 32 levels");
        std::error_code ec;
        const auto status = fs::symlink_status(source, ec);
        if (ec) return skip(relative, ec.message());
        if (fs::is_symlink(status)) return skip(relative, "a symbolic link");
        if (fs::is_directory(status)) {
            if (auto st = push({relative, source, 0, true}); !st) return st;
            std::vector<fs::path> children;
            for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
                children.push_back(it->path());
            // The folder's own entry is already in the list and stays there; its children are left
            // out.
            if (ec) return skip(relative, ec.message());
            // Directory order is unspecified; sorting makes the same tree give the same order.
            std::sort(children.begin(), children.end());
            for (const auto& child : children)
                if (auto st = add(child, relative + "/" + utf8Of(child.filename()), depth + 1); !st) return st;
            return ok();
        }
        if (!fs::is_regular_file(status)) return skip(relative, "not a regular file");
        const auto size = fs::file_size(source, ec);
        if (ec) return skip(relative, ec.message());
        out_.totalBytes += size;
        ++out_.fileCount;
        return push({relative, source, size, false});
    }

private:
    Status push(OutgoingEntry entry) {
        if (out_.entries.size() >= kMaxTransferEntries) return fail("more than 100000 files and folders at once");
        out_.entries.push_back(std::move(entry));
        return ok();
    }
    Status skip(const std::string& relative, const std::string& why) {
        // Returns ok so that the loops in add() and collectOutgoing() carry on with the next item.
        out_.skipped.push_back(displayName(relative) + ": " + why);
        return ok();
    }
    OutgoingItems& out_;
};

}  // namespace

Result<OutgoingItems> collectOutgoing(const std::vector<fs::path>& picked) {
    OutgoingItems out;
    Walker walker(out);
    std::set<std::string> tops;
    for (const auto& raw : picked) {
        fs::path p = raw.lexically_normal();
        // "docs/" has no file name after its slash; its parent path is "docs", which has one.
        if (!p.has_filename()) p = p.parent_path();
        const std::string name = utf8Of(p.filename());
        if (!tops.insert(name).second) return fail("Two of the items are named \"" + displayName(name) + "\"");
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(p, ec))) return fail("\"" + displayName(utf8Of(raw)) + "\" does not exist");
        if (auto st = walker.add(p, name, 0); !st) return fail(st.error());
    }
    if (out.entries.empty()) {
        std::string why = out.skipped.empty() ? "no files picked" : out.skipped.front();
        return fail("Nothing to send: " + why);
    }
    std::size_t topCount = 0;
    // Counts what was really listed, not what was picked: three picked items with one skipped link
    // give "2 items".
    for (const auto& e : out.entries)
        if (e.path.find('/') == std::string::npos) ++topCount;
    // A top-level item is listed before its contents, so with one such item the first entry is the
    // one to name.
    out.displayName = topCount == 1 ? out.entries.front().path : std::to_string(topCount) + " items";
    return out;
}

}  // namespace brindle::files
