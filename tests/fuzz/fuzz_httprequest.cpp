// Fuzzing harness of the HTTP request parser: arbitrary bytes as one connection's stream, cut
// into arbitrary reads.
//
// Input: byte 0 picks the size limits, byte 1 seeds the cutting of the rest into reads of 0 to
// 300 bytes. Requests are read one after another as a connection does (the bytes after a
// complete request start the next). The requests and the refusal must not depend on the
// cutting, a kept body must hold what its length announced and stay within the limit, and no
// request may be refused or completed with bytes it had no right to.

#include "host/httprequest.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace {

const int RequestLimits[] = {256, 300, 1024, 16000};
const int MultiPartLimits[] = {0, 10, 4096, 10000000};

struct Outcome
{
    QVector<QByteArray> requests;
    int refusal = 0;
    bool operator==(const Outcome& other) const
    {
        return requests == other.requests && refusal == other.refusal;
    }
};

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_httprequest", what);
}

QByteArray describe(const HttpRequest& request)
{
    return request.method() + ' ' + request.path().toUtf8() + ' ' + request.version() + '|' +
           request.header("content-length") + '|' + request.header("connection") + '|' + request.body() +
           '|' + (request.keepAlive() ? "k" : "c");
}

Outcome parse(const QByteArray& stream, int requestLimit, int multiPartLimit, quint32 seed)
{
    Outcome outcome;
    HttpRequest request(requestLimit, multiPartLimit);
    QByteArray input;
    int at = 0;
    while (at < stream.size() || !input.isEmpty()) {
        int take = stream.size() - at;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            take = std::min<int>(take, static_cast<int>((seed >> 16) % 301));
        }
        input += stream.mid(at, take);
        at += take;
        const int before = input.size();
        request.consume(input);
        if (input.size() > before)
            fail("the parser added bytes");
        if (request.isRefused()) {
            outcome.refusal = request.refusalCode();
            return outcome;
        }
        if (request.isComplete()) {
            if (request.body().size() > requestLimit)
                fail("a body beyond the request limit was kept");
            const QByteArray length = request.header("content-length");
            const bool multipart = request.header("content-type").toLower().startsWith("multipart/");
            if (!length.isEmpty() && !multipart && request.body().size() != length.toLongLong())
                fail("a body other than its announced length");
            if (!request.path().startsWith('/'))
                fail("a path that does not start with /");
            outcome.requests.append(describe(request));
            request = HttpRequest(requestLimit, multiPartLimit);
            continue;
        }
        // A read may bring nothing; only the end of the stream with nothing taken ends it.
        if (at >= stream.size() && input.size() == before)
            break;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (FuzzSupport::installQuietMessages(), true);
    Q_UNUSED(quiet);
    if (size < 2)
        return 0;
    const int requestLimit = RequestLimits[data[0] & 3];
    const int multiPartLimit = MultiPartLimits[(data[0] >> 2) & 3];
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
    const Outcome whole = parse(stream, requestLimit, multiPartLimit, 0);
    const Outcome cut = parse(stream, requestLimit, multiPartLimit, data[1] | 1u);
    if (!(whole == cut))
        fail("the outcome depends on how the stream is cut");
    return 0;
}
