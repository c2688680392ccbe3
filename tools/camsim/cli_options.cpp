// camsim program: command-line parsing.
#include "camsim/cli_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camsim/cli_print.h"

namespace camsim {

namespace {

// Parses the command line into a CliOptions, checking each value's form and range as it is met.
// parseCliOptions walks the arguments once, fetches values through its next lambda and converts
// them with the small parsers, which write their result only on success, parseIntList excepted.
// Defaults that depend on other options, and checks between options, come after the loop, so the
// order of the arguments does not matter to them. The result is 0 to go on, 1 after the help text
// and 2 after a usage error. The ranges and defaults in this text are written by hand and must be
// kept in step with the code.
const char* const usageText =
    "usage: camsim --server IP:PORT [options] [picture.jpg ...]\n"
    "Plays licence-plate cameras that connect to the server at IP:PORT (a literal\n"
    "IPv4 address; no names are looked up), e.g. camsim --server 127.0.0.1:9000 --plates 3\n"
    "\n"
    "cameras:\n"
    "  --cameras N            how many cameras (default 1), each from its own address\n"
    "  --local-ip IP          source address of the first camera; the next ones count up\n"
    "                         (default 127.0.0.2 for a loopback server, else the system's)\n"
    "  --id-prefix TEXT       device IDs TEXT001, TEXT002 ... (for device-ID addressing)\n"
    "  --device-id TEXT       every camera reports this device ID (with --cameras 2 or more:\n"
    "                         duplicates, refused under device-ID addressing)\n"
    "  --version TEXT         firmware version text (default IPC_Charge_A_4.0; one too old,\n"
    "                         e.g. IPC_Charge_A_3.9, is refused by the server's gate)\n"
    "  --heartbeat-ms N       heartbeat period (default 5000; 0 = none)\n"
    "plate results:\n"
    "  --plates N             send N plate results per camera (default 0)\n"
    "  --interval-ms N        time between two results (default 1000)\n"
    "  --plate TEXT           plate text (repeatable, cycled; typed text is sent as GBK)\n"
    "  --head TEXT            head text (at most 28 bytes in GBK; default CAMSIM)\n"
    "  --colour C             1-5 or white|black|blue|yellow|green (repeatable, cycled)\n"
    "  --confidence N         0-65535 (default 95)\n"
    "  --rect X1,Y1,X2,Y2     plate rectangle in the trailer (default 220,250,420,300)\n"
    "  --no-trailer           send picture files as they are (else a trailer is added\n"
    "                         to files that carry none)\n"
    "  picture.jpg ...        JPEG files to send (cycled); default: a built-in picture\n"
    "  --write-sample FILE    write the built-in picture (with its trailer) and exit\n"
    "white lists:\n"
    "  --whitelist-dir DIR    keep received white lists in DIR (MD5 checked always)\n"
    "misbehaviour:\n"
    "  --lose-pieces LIST     leave these pieces out at first (e.g. 2,5); resent on request\n"
    "  --split-frames N       send frames in chunks of N bytes (--split-pause-ms, default 1)\n"
    "  --corrupt-sums         plate frames carry a wrong checksum\n"
    "  --go-silent-after-ms N stop sending anything N ms after admission\n"
    "  --stop-reading-after-ms N  N ms after admission stop reading the socket and flood\n"
    "                         time requests until the server drops the camera\n"
    "  --disconnect-mid-picture  close the connection halfway through the first picture\n"
    "running:\n"
    "  --duration-ms N        run N ms (default: until the plates are sent; forever\n"
    "                         when no plates are asked for)\n"
    "  --connect-wait-ms N    keep trying to connect for N ms (default 5000)\n"
    "  --reply-wait-ms N      wait N ms for each answer of the server (default 5000)\n"
    "  --verbose              every frame, also every piece, in one line each\n"
    "  --quiet                only admissions, deliveries and problems\n"
    "exit code: 0 every camera admitted and every result acknowledged, 1 otherwise,\n"
    "2 usage error\n";

bool parseInt(const char* text, long low, long high, int* out) {
    // Without this test an empty text would pass as 0, because strtol then stops at the
    // terminating zero.
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Text left after the number is refused, so "12x" fails. A number too large for long is
    // clamped by strtol to its limit, which the callers' bounds then exclude.
    if (*end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parseColour(const std::string& text, int* out) {
    static const char* const english[] = {"white", "black", "blue", "yellow", "green"};
    // A number is taken as the code itself; only other text is looked up by name.
    if (parseInt(text.c_str(), 0, 255, out)) return true;
    std::string gbk = cliWire(text);
    for (int code = 1; code <= 5; ++code) {
        // Codes start at 1 and the table at 0, so "yellow" at index 3 gives 4. The name may also
        // be the one colourName returns, compared after cliWire has converted the input.
        if (text == english[code - 1] || gbk == colourName(code)) {
            *out = code;
            return true;
        }
    }
    return false;
}

// Appends to out without clearing it, and values read before a bad part stay there, so callers
// pass an empty vector and drop it on failure.
bool parseIntList(const std::string& text, std::vector<int>* out, long low, long high) {
    size_t start = 0;
    // The test includes the end of the text, so that a trailing comma leaves an empty last part,
    // which parseInt refuses. For "2," start becomes 2, equal to the size, and the list fails;
    // "2,5" gives 2 and 5.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int v;
        if (!parseInt(part.c_str(), low, high, &v)) return false;
        out->push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !out->empty();
}

// Returns the exit code for usage errors, so that callers can report and leave in one statement. A
// null value leaves out the colon and the value.
int usageError(const char* what, const char* value) {
    std::fprintf(stderr, "camsim: %s%s%s\n(camsim --help lists the options)\n", what, value ? ": " : "",
                 value ? value : "");
    return 2;
}

}  // namespace

// A code outside 1 to 5 gives an empty string.
std::string colourName(int code) {
    static const char* const names[] = {"白", "黑", "蓝", "黄", "绿"};
    return code >= 1 && code <= 5 ? names[code - 1] : "";
}

bool parseIpv4(const std::string& text, uint32_t* out) {
    uint32_t value = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t digits = 0;
        uint32_t octet = 0;
        // Three digits at most keep octet at 999 or below, so it cannot overflow. A fourth digit
        // is left over and then fails the dot test or the end test.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            octet = octet * 10 + static_cast<uint32_t>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || octet > 255) return false;
        value = value << 8 | octet;
    }
    if (pos != text.size()) return false;
    *out = value;
    return true;
}

std::string formatIpv4(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return text;
}

int parseCliOptions(int argc, char** argv, CliOptions* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        // Only arguments that begin with "--" are split, so a picture file may have '=' in its
        // name. The split is at the first '=', so --head=A=B sets the head text to A=B.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        // Gives the value after '=' if there is one, otherwise the following argument. In the
        // second case it advances i, so the outer loop does not read the value as an option. A
        // value that starts with "--" or a minus sign is taken as it is.
        auto next = [&](const char** v) {
            if (hasValue) {
                *v = argv[i] + (eq + 1);
                return true;
            }
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        // Switches take no value: --verbose=1 skips the switch branches, matches none of the value
        // options and ends as an unknown option.
        bool flag = !hasValue;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usageText, stdout);
            return 1;
        } else if (arg == "--verbose" && flag) {
            o->verbose = true;
        } else if (arg == "--quiet" && flag) {
            o->quiet = true;
        } else if (arg == "--corrupt-sums" && flag) {
            o->corruptSums = true;
        } else if (arg == "--disconnect-mid-picture" && flag) {
            o->disconnectMidPicture = true;
        } else if (arg == "--no-trailer" && flag) {
            o->addTrailer = false;
        } else if (arg.compare(0, 2, "--") != 0) {
            // This branch has to stand before the call of next, which would otherwise swallow the
            // argument after a file name.
            o->pictureFiles.push_back(arg);
        } else if (!next(&v)) {
            // The call in this condition also fetches the value: when it succeeds the branch is
            // skipped and v is set for the options below. Options without a value must therefore
            // be handled above this point.
            return usageError("missing value for", arg.c_str());
        } else if (arg == "--server") {
            std::string s = v;
            size_t colon = s.rfind(':');
            uint32_t address;
            int port;
            // The address is parsed only to check it; the text itself is stored, and its number is
            // worked out again after the loop.
            if (colon == std::string::npos || !parseIpv4(s.substr(0, colon), &address))
                return usageError("--server needs a literal IPv4 address and a port, e.g. 127.0.0.1:9000", v);
            if (!parseInt(s.substr(colon + 1).c_str(), 1, 65535, &port)) return usageError("bad port", v);
            o->serverIp = s.substr(0, colon);
            o->port = static_cast<uint16_t>(port);
        } else if (arg == "--cameras") {
            if (!parseInt(v, 1, 1000, &o->cameras)) return usageError("--cameras takes 1 to 1000", v);
        } else if (arg == "--local-ip") {
            uint32_t address;
            if (!parseIpv4(v, &address)) return usageError("--local-ip needs a literal IPv4 address", v);
            o->localIp = v;
        } else if (arg == "--id-prefix") {
            // Converted first, so the limit counts bytes as sent and not as typed. Eight bytes
            // leave three of the 11 for a number such as 001.
            o->idPrefix = cliWire(v);
            if (o->idPrefix.empty() || o->idPrefix.size() > 8)
                return usageError("--id-prefix takes 1 to 8 bytes (IDs have at most 11)", v);
        } else if (arg == "--device-id") {
            o->deviceId = cliWire(v);
            if (o->deviceId.empty() || o->deviceId.size() > 11) return usageError("--device-id takes 1 to 11 bytes", v);
        } else if (arg == "--version") {
            o->version = v;
        } else if (arg == "--heartbeat-ms") {
            if (!parseInt(v, 0, 3600000, &o->heartbeatMs)) return usageError("bad --heartbeat-ms", v);
        } else if (arg == "--plates") {
            if (!parseInt(v, 0, 1000000, &o->plates)) return usageError("bad --plates", v);
        } else if (arg == "--interval-ms") {
            if (!parseInt(v, 0, 3600000, &o->intervalMs)) return usageError("bad --interval-ms", v);
        } else if (arg == "--plate") {
            std::string gbk = cliWire(v);
            // The limit applies after conversion: in GBK a Chinese character takes two bytes, so
            // one such character and six letters or digits make 8.
            if (gbk.size() > 15) return usageError("a plate text has at most 15 bytes in GBK", v);
            o->plateTexts.push_back(gbk);
        } else if (arg == "--head") {
            std::string gbk = cliWire(v);
            if (gbk.size() > 28) return usageError("a head text has at most 28 bytes in GBK", v);
            o->headText = gbk;
        } else if (arg == "--colour" || arg == "--color") {
            int c;
            if (!parseColour(v, &c)) return usageError("--colour takes 1-5 or white|black|blue|yellow|green", v);
            o->colours.push_back(c);
        } else if (arg == "--confidence") {
            if (!parseInt(v, 0, 65535, &o->confidence)) return usageError("bad --confidence", v);
        } else if (arg == "--rect") {
            std::vector<int> r;
            // The numbers go to a local list first, so the rectangle changes only when exactly
            // four were given. Negative coordinates are allowed.
            if (!parseIntList(v, &r, -100000, 100000) || r.size() != 4)
                return usageError("--rect takes X1,Y1,X2,Y2", v);
            for (size_t k = 0; k < 4; ++k) o->rect[k] = r[k];
        } else if (arg == "--whitelist-dir") {
            o->whitelistDir = v;
        } else if (arg == "--lose-pieces") {
            std::vector<int> list;
            // Numbering starts at 1 because index 0 is the head packet. The upper bound of 1023
            // also makes the cast to 16 bits below lossless.
            if (!parseIntList(v, &list, 1, 1023))
                return usageError("--lose-pieces takes piece numbers 1-1023, e.g. 2,5", v);
            for (int p : list) o->losePieces.insert(static_cast<uint16_t>(p));
        } else if (arg == "--split-frames") {
            int n;
            // At least 1, since a chunk of 0 bytes would make no progress.
            if (!parseInt(v, 1, 65536, &n)) return usageError("bad --split-frames", v);
            o->splitFrames = static_cast<size_t>(n);
        } else if (arg == "--split-pause-ms") {
            if (!parseInt(v, 0, 1000, &o->splitPauseMs)) return usageError("bad --split-pause-ms", v);
        } else if (arg == "--go-silent-after-ms") {
            if (!parseInt(v, 0, 86400000, &o->goSilentAfterMs)) return usageError("bad --go-silent-after-ms", v);
        } else if (arg == "--stop-reading-after-ms") {
            if (!parseInt(v, 0, 86400000, &o->stopReadingAfterMs)) return usageError("bad --stop-reading-after-ms", v);
        } else if (arg == "--duration-ms") {
            if (!parseInt(v, 0, 86400000, &o->durationMs)) return usageError("bad --duration-ms", v);
        } else if (arg == "--connect-wait-ms") {
            if (!parseInt(v, 0, 600000, &o->connectWaitMs)) return usageError("bad --connect-wait-ms", v);
        } else if (arg == "--reply-wait-ms") {
            if (!parseInt(v, 1, 600000, &o->replyWaitMs)) return usageError("bad --reply-wait-ms", v);
        } else if (arg == "--write-sample") {
            o->writeSample = v;
        } else {
            return usageError("unknown option", arg.c_str());
        }
    }
    // Writing the sample needs no server, so this return comes before the --server check; the
    // defaults below are not filled in then.
    if (!o->writeSample.empty()) return 0;
    if (o->serverIp.empty()) return usageError("--server IP:PORT is required (e.g. --server 127.0.0.1:9000)", nullptr);
    // Filled in only now because --plate and --colour append: values set beforehand would be
    // cycled together with the user's own.
    if (o->plateTexts.empty()) o->plateTexts = {"京A12345", "沪B67890", "粤C24680"};
    // Blue, yellow and green, by the numbering in parseColour.
    if (o->colours.empty()) o->colours = {3, 4, 5};
    uint32_t server = 0;
    parseIpv4(o->serverIp, &server);
    if (o->localIp.empty() && (server >> 24) == 127) o->localIp = "127.0.0.2";
    if (!o->idPrefix.empty() && !o->deviceId.empty())
        return usageError("--id-prefix and --device-id exclude each other", nullptr);
    if (o->cameras > 1 && o->localIp.empty() && o->idPrefix.empty() && o->deviceId.empty())
        std::fprintf(stderr,
                     "camsim: warning: %d cameras share one address; under IP addressing the server "
                     "takes only one of them (use --local-ip or --id-prefix)\n",
                     o->cameras);
    return 0;
}

}  // namespace camsim
