/*
 * Runs one blocking GET per call on a fresh curl easy handle. The two callbacks run inside
 * curl_easy_perform and fill a Transfer on get's stack, so calls share only libcurl's global
 * set-up. A callback that passes its limit sets a flag and stops the transfer; get frees the
 * handle and header list first, then turns flags and curl code into one result.
 */
#include <curl/curl.h>

#include <mutex>

#include "core/http/http_client.h"

namespace brindle::http {

namespace {

// What one transfer collects, and why it stopped early.
struct Transfer {
    std::string body;
    std::size_t headerBytes = 0;
    bool bodyTooLarge = false;
    bool headersTooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    // Checked before appending, so the body never grows past the limit: 262,144 bytes in total
    // still pass, one more stops the transfer.
    if (t->body.size() + len > kMaxBodyBytes) {
        t->bodyTooLarge = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, len);
    return len;
}

std::size_t onHeader(char*, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl calls this once per header line, so the count adds up over the whole answer: 16,000
    // bytes so far plus a 400-byte line is 16,400, above 16,384.
    t->headerBytes += size * n;
    if (t->headerBytes > kMaxHeaderBytes) {
        t->headersTooLarge = true;
        return 0;
    }
    return size * n;
}

class CurlClient final : public Client {
public:
    CurlClient() {
        static std::once_flag once;
        // The global set-up must finish before the first easy handle is made; call_once also makes
        // a second constructor running at the same time wait for it.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Result<Response> get(const Request& request) override {
        CURL* curl = curl_easy_init();
        if (!curl) return fail("cannot start an HTTP request");
        Transfer t;
        curl_slist* headers = nullptr;
        // curl_slist_append copies the text, so the temporary string may die here. The list itself
        // is not copied by curl_easy_setopt and must live until the transfer ends.
        for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect could carry the token to another host, or to plain http.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for time-outs, which do not work well in a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        // Refuses early when the server announces the size; onBody covers answers that come
        // without a length.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        if (!request.trustedRootsFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.trustedRootsFile.c_str());
        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        // The flags are tested before rc, because a stop by a callback reaches rc only as a
        // general write error.
        if (t.bodyTooLarge || rc == CURLE_FILESIZE_EXCEEDED) return fail("the answer is larger than 256 KiB");
        if (t.headersTooLarge) return fail("the answer's headers are larger than 16 KiB");
        if (rc != CURLE_OK) return fail(std::string("http: ") + curl_easy_strerror(rc));
        return Response{static_cast<int>(status), std::move(t.body)};
    }
};

}  // namespace

std::unique_ptr<Client> makeCurlClient() { return std::make_unique<CurlClient>(); }

}  // namespace brindle::http
