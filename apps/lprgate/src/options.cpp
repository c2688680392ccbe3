// lprgate: command line and lprgate.ini.
#include "options.h"

#include <iniparser.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "system/system.h"

namespace {

// Builds the settings in layers: built-in defaults, then an INI file, then the command line, with
// the later layer winning. parseGateOptions scans argv once for help and the INI path, lets
// applyIni apply the file, then walks argv again. Apart from lane names and an INI password, both
// sources go through applySetting, so a value meets the same range check wherever it comes from.
// The password file and the default client ID depend on the merged result and are settled last.
// Failures travel back as a return code with a text in *message.
const char* const usageText =
    "usage: lprgate [options]\n"
    "Runs the camera server with a pass history and a console in the browser.\n"
    "\n"
    "  --port N               camera port (default: server:port of ./ConfigA.ini)\n"
    "  --http ADDRESS:PORT    console and API (default 127.0.0.1:8080; \"off\" for none).\n"
    "                         Off loopback every request needs the token in\n"
    "                         DATA/console-token (the login form asks for it).\n"
    "  --require-token        ask for the token on loopback too (a shared machine)\n"
    "  --data DIR             store, picture archive, log and token (default: lprgate-data\n"
    "                         in the working folder; /var/lib/lprgate when installed)\n"
    "  --retention-days N     remove passes and their pictures after N days (0 keeps all)\n"
    "  --log-level N          the library's log level 0-7 (default 3; 0 off)\n"
    "  --device-id            name cameras by device ID instead of IP text\n"
    "  --forget-offline-s N   a camera offline this long leaves the console and its\n"
    "                         retained MQTT topics are cleared (default 86400; 0 never)\n"
    "  --config FILE          INI file (default ./lprgate.ini when it exists;\n"
    "                         /etc/lprgate/lprgate.ini when installed)\n"
    "  --log-size-mb N        lprgate.log is rotated past N MiB (default 10) ...\n"
    "  --log-files N          ... keeping N old files (default 5). Under systemd the\n"
    "                         log goes to standard output (the journal) instead.\n"
    "MQTT bridge (off unless --mqtt is given):\n"
    "  --mqtt HOST:PORT       broker\n"
    "  --site NAME            topic root (default site)\n"
    "  --mqtt-client-id ID    (default lprgate-SITE)\n"
    "  --mqtt-user NAME\n"
    "  --mqtt-password-file FILE   the password, first line of an owner-only file\n"
    "  --mqtt-ca FILE  --mqtt-cert FILE  --mqtt-key FILE   TLS\n"
    "  --mqtt-keepalive S     (default 30)\n"
    "  --mqtt-protocol V      5 or 3.1.1 (default 5)\n"
    "  --outbox-limit N       events kept while the broker is away (default 100000)\n"
    "  --help\n"
    "\n"
    "lprgate.ini: [gate] port, http, data, retention_days, log_level, device_id,\n"
    "require_token, log_size_mb, log_files, forget_offline_s; [lanes] KEY = name (the\n"
    "lane names of the cameras, e.g. 192.168.1.10 = 东门入口); [mqtt] host (HOST:PORT), site, client_id, user, "
    "password_file,\n"
    "password (only in an owner-only file), ca, cert, key, keepalive, protocol,\n"
    "outbox_limit.\n"
    "Stops on SIGTERM or Ctrl-C.\n";

// Takes a whole decimal number in low..high and leaves *out alone on failure. "80x" fails because
// end stops at the x. A number too big for long comes back from strtol as LONG_MAX, which lies
// above the limits used here, so it fails as well.
bool parseInt(const std::string& text, long low, long high, int* out) {
    // strtol turns an empty text into 0 with end already on the terminator, so without this check
    // "--port=" style values would count as 0 wherever 0 is in range.
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// "ADDRESS:PORT" (an IPv6 address in brackets) into its parts.
bool parseHostPort(const std::string& text, std::string* host, int* port) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
    // gives "[::1]" and 8080, and the brackets are then dropped. A bare "[::1]" fails, because
    // "1]" is no number.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // Port 0 passes here because the HTTP option uses it for any free port; the broker option
    // refuses it itself.
    if (h.empty() || !parseInt(text.substr(colon + 1), 0, 65535, port)) return false;
    *host = h;
    return true;
}

bool readPasswordFile(const std::string& path, std::string* password, std::string* message) {
    // Checked before the file is opened, so a password that others could read is refused rather
    // than used.
    if (!systemFileIsOwnerOnly(path)) {
        *message = "the MQTT password file is missing or readable by others: " + path;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // A file that cannot be read (no right to, a folder, an I/O error) is an
    // error, never an empty password.
    if (!in || (!std::getline(in, line) && !in.eof()) || in.bad()) {
        *message = "the MQTT password file cannot be read: " + path;
        return false;
    }
    // getline removes only the "\n"; a file with CRLF line ends would otherwise leave a "\r" as
    // the password's last character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *password = line;
    return true;
}

// One setting by its option name (without "--"): 0 taken, 1 unknown, 2 bad value.
int applySetting(GateOptions* o, const std::string& name, const std::string& value, std::string* message) {
    // Sets the message and yields the code 2, so each branch can report and return in one
    // statement. The text names the command-line option; applyIni puts the file and key in front
    // of it.
    auto bad = [&](const char* what) {
        *message = std::string("--") + name + ": " + what + ": " + value;
        return 2;
    };
    if (name == "port") {
        if (!parseInt(value, 1, 65535, &o->port)) return bad("a port 1-65535");
    } else if (name == "http") {
        if (value == "off") {
            // The empty address is what turns the server off. Port 0 with an address would mean
            // any free port.
            o->httpAddress.clear();
            o->httpPort = 0;
        } else if (!parseHostPort(value, &o->httpAddress, &o->httpPort)) {
            return bad("ADDRESS:PORT");
        }
    } else if (name == "data") {
        if (value.empty()) return bad("a folder");
        o->dataDir = value;
    } else if (name == "retention-days") {
        if (!parseInt(value, 0, 100000, &o->retentionDays)) return bad("a number of days");
    } else if (name == "log-size-mb") {
        if (!parseInt(value, 1, 4096, &o->logSizeMb)) return bad("MiB 1-4096");
    } else if (name == "log-files") {
        if (!parseInt(value, 1, 100, &o->logFiles)) return bad("a count 1-100");
    } else if (name == "log-level") {
        if (!parseInt(value, 0, 7, &o->logLevel)) return bad("0-7");
    } else if (name == "require-token") {
        // Everything except exactly "0", "false" or "no" switches this on, so "--require-token=0"
        // on the command line can undo a setting of the INI file.
        o->requireToken = !(value == "0" || value == "false" || value == "no");
    } else if (name == "device-id") {
        o->idMode = (value == "0" || value == "false" || value == "no") ? 1 : 2;
    } else if (name == "mqtt") {
        // parseHostPort may already have written host and port when port 0 is refused. That does
        // no harm, since an error ends the parsing and the half-filled options are dropped.
        if (!parseHostPort(value, &o->mqttHost, &o->mqttPort) || o->mqttPort == 0) return bad("HOST:PORT");
    } else if (name == "site") {
        // "+" and "#" are MQTT wildcards and "/" separates topic levels, so a site with one of
        // them would not read as one plain level.
        if (value.empty() || value.find_first_of("+#/") != std::string::npos) return bad("a name without + # /");
        o->site = value;
    } else if (name == "mqtt-client-id") {
        o->clientId = value;
    } else if (name == "mqtt-user") {
        o->username = value;
    } else if (name == "mqtt-password-file") {
        o->passwordFile = value;
    } else if (name == "mqtt-ca") {
        o->caFile = value;
    } else if (name == "mqtt-cert") {
        o->certFile = value;
    } else if (name == "mqtt-key") {
        o->keyFile = value;
    } else if (name == "mqtt-keepalive") {
        if (!parseInt(value, 5, 65535, &o->keepAlive)) return bad("seconds 5-65535");
    } else if (name == "mqtt-protocol") {
        // The stored number is the protocol level MQTT sends on connect, not the version text:
        // 3.1.1 is level 4.
        if (value == "5") o->mqttProtocol = 5;
        else if (value == "3.1.1") o->mqttProtocol = 4;
        else return bad("5 or 3.1.1");
    } else if (name == "forget-offline-s") {
        if (!parseInt(value, 0, 100000000, &o->forgetOfflineS)) return bad("seconds");
    } else if (name == "outbox-limit") {
        if (!parseInt(value, 0, 100000000, &o->outboxLimit)) return bad("a count");
    } else {
        return 1;
    }
    return 0;
}

// Ties an INI key to the option whose check and field it shares.
struct IniKey {
    const char* key;     // section:key
    const char* option;  // the command-line name
};
// The INI spells names with underscores, the options with hyphens. "mqtt:host" maps to "mqtt" and
// therefore takes HOST:PORT, not a host alone. The [lanes] section and "mqtt:password" are absent
// because applyIni handles them separately.
const IniKey iniKeys[] = {
    {"gate:port", "port"},
    {"gate:http", "http"},
    {"gate:data", "data"},
    {"gate:retention_days", "retention-days"},
    {"gate:log_level", "log-level"},
    {"gate:device_id", "device-id"},
    {"gate:require_token", "require-token"},
    {"gate:log_size_mb", "log-size-mb"},
    {"gate:log_files", "log-files"},
    {"gate:forget_offline_s", "forget-offline-s"},
    {"mqtt:host", "mqtt"},
    {"mqtt:site", "site"},
    {"mqtt:client_id", "mqtt-client-id"},
    {"mqtt:user", "mqtt-user"},
    {"mqtt:password_file", "mqtt-password-file"},
    {"mqtt:ca", "mqtt-ca"},
    {"mqtt:cert", "mqtt-cert"},
    {"mqtt:key", "mqtt-key"},
    {"mqtt:keepalive", "mqtt-keepalive"},
    {"mqtt:protocol", "mqtt-protocol"},
    {"mqtt:outbox_limit", "outbox-limit"},
};

// Applies the INI file on top of what *o already holds. Once the file is loaded, errors are
// carried in result instead of returned at once, so that the dictionary is freed on the one way
// out.
int applyIni(GateOptions* o, const std::string& path, std::string* message) {
    dictionary* dict = iniparser_load(path.c_str());
    if (dict == nullptr) {
        *message = "cannot read " + path;
        return GATE_OPTIONS_ERROR;
    }
    int result = GATE_OPTIONS_OK;
    for (const IniKey& k : iniKeys) {
        // The null default tells a missing key from an empty value: a missing key keeps the
        // current setting, an empty one goes through the checks. The pointer belongs to the
        // dictionary and is copied into a string by the call below.
        const char* value = iniparser_getstring(dict, k.key, nullptr);
        if (value == nullptr) continue;
        if (applySetting(o, k.option, value, message) != 0) {
            *message = path + " [" + k.key + "]: " + *message;
            result = GATE_OPTIONS_ERROR;
            break;
        }
    }
    // [lanes]: iniparser gives keys in lower case; camera keys are IP texts
    // or device IDs of A-Z and 0-9, so upper case gives them back.
    int laneCount = result == GATE_OPTIONS_OK ? iniparser_getsecnkeys(dict, "lanes") : 0;
    if (laneCount > 0) {
        std::vector<const char*> keys(static_cast<size_t>(laneCount));
        iniparser_getseckeys(dict, "lanes", keys.data());
        for (const char* full : keys) {
            std::string camera = std::strchr(full, ':') != nullptr ? std::strchr(full, ':') + 1 : full;
            for (char& c : camera) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const char* name = iniparser_getstring(dict, full, "");
            // A key without a name is passed over, so it does not enter the map as an empty lane
            // name.
            if (!camera.empty() && name != nullptr && *name != '\0') o->laneNames[camera] = name;
        }
    }
    // Read apart from the table because it has no command-line option and depends on who may read
    // the INI file itself.
    const char* password = iniparser_getstring(dict, "mqtt:password", nullptr);
    if (result == GATE_OPTIONS_OK && password != nullptr) {
        // A password in the INI file only when nobody else can read the file.
        if (!systemFileIsOwnerOnly(path)) {
            *message = path + " holds an MQTT password but others may read it (chmod 600)";
            result = GATE_OPTIONS_ERROR;
        } else {
            o->password = password;
        }
    }
    // Values and key names point into the dictionary, so this has to come after the last of them
    // has been copied into *o.
    iniparser_freedict(dict);
    return result;
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
    if (address == "::1" || address == "localhost") return true;
    // A dotted address in 127.0.0.0/8; a name that merely starts with
    // "127." could resolve anywhere.
    if (address.compare(0, 4, "127.") != 0) return false;
    int dots = 0;
    for (char c : address) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

int parseGateOptions(int argc, char** argv, GateOptions* out, std::string* message) {
    // Filled locally and copied to *out at the very end, so a failure or a help request leaves the
    // caller's options as they were.
    GateOptions o;
    // The INI file first, so the command line overrides it.
    std::string iniPath;
    bool iniNamed = false;
    // First pass: only help and the INI path matter. Help is answered before any file is read, so
    // a broken INI file cannot hide it. With several --config options the last one counts.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            *message = usageText;
            return GATE_OPTIONS_HELP;
        }
        if (arg.compare(0, 9, "--config=") == 0) {
            iniPath = arg.substr(9);
            iniNamed = true;
        } else if (arg == "--config" && i + 1 < argc) {
            iniPath = argv[++i];
            iniNamed = true;
        }
    }
    // The default file is optional and is probed first. A file named with --config is not probed,
    // so when it is missing applyIni reports an error.
    if (!iniNamed) {
        std::string path = systemDefaultConfigFile();
        std::ifstream probe(path);
        if (probe) iniPath = path;
    }
    // Set before the INI file is applied, so both the file and --data can replace it.
    o.dataDir = systemDefaultDataDir();
    if (!iniPath.empty()) {
        if (applyIni(&o, iniPath, message) != GATE_OPTIONS_OK) return GATE_OPTIONS_ERROR;
        o.iniPath = iniPath;
    }

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.compare(0, 2, "--") != 0) {
            *message = "unexpected argument: " + arg;
            return GATE_OPTIONS_ERROR;
        }
        std::string name = arg.substr(2);
        std::string value;
        // Splits at the first "=", so a value may hold more of them: "--mqtt-user=a=b" gives the
        // name "mqtt-user" and the value "a=b".
        size_t eq = name.find('=');
        bool hasValue = eq != std::string::npos;
        if (hasValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // Caught ahead of the list below to give a helpful answer. Arguments of a running process
        // can usually be seen by other users of the machine.
        if (name == "mqtt-password") {
            *message = "no password on the command line: use --mqtt-password-file FILE";
            return GATE_OPTIONS_ERROR;
        }
        // Checked before a value is fetched, so a mistyped last option is called unknown instead
        // of lacking a value. A new option needs an entry here and a branch in applySetting, plus
        // a row in iniKeys if the INI file shall have it.
        static const char* const known[] = {"port",
                                            "http",
                                            "data",
                                            "retention-days",
                                            "log-level",
                                            "device-id",
                                            "require-token",
                                            "config",
                                            "log-size-mb",
                                            "log-files",
                                            "mqtt",
                                            "site",
                                            "mqtt-client-id",
                                            "mqtt-user",
                                            "mqtt-password-file",
                                            "mqtt-ca",
                                            "mqtt-cert",
                                            "mqtt-key",
                                            "mqtt-keepalive",
                                            "mqtt-protocol",
                                            "outbox-limit",
                                            "forget-offline-s"};
        bool isKnown = false;
        for (const char* k : known) isKnown = isKnown || name == k;
        if (!isKnown) {
            *message = "unknown option: --" + name;
            return GATE_OPTIONS_ERROR;
        }
        // These two work as switches and never take the next argument: "--device-id 0" stops at
        // the stray "0", while "--device-id=0" turns the setting off.
        if (name == "device-id" || name == "require-token") {
            if (!hasValue) value = "1";
        } else if (!hasValue) {
            if (i + 1 >= argc) {
                *message = "--" + name + " needs a value";
                return GATE_OPTIONS_ERROR;
            }
            value = argv[++i];
        }
        // The first pass has used the path already. The option still has to come this far so that
        // its value is consumed and not taken for a stray argument.
        if (name == "config") continue;
        int r = applySetting(&o, name, value, message);
        if (r == 1) {
            *message = "unknown option: --" + name;
            return GATE_OPTIONS_ERROR;
        }
        if (r != 0) return GATE_OPTIONS_ERROR;
    }
    // Runs after both sources, so only the path that won is opened, and its password replaces one
    // given in the INI file.
    if (!o.passwordFile.empty() && !readPasswordFile(o.passwordFile, &o.password, message)) return GATE_OPTIONS_ERROR;
    // Waits until the site is final: with --site north the ID becomes "lprgate-north".
    if (o.clientId.empty()) o.clientId = "lprgate-" + o.site;
    *out = o;
    return GATE_OPTIONS_OK;
}
