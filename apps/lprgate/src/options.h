// lprgate: its options, from the command line and lprgate.ini.
#ifndef LPRGATE_OPTIONS_H
#define LPRGATE_OPTIONS_H

#include <map>
#include <string>

// Every setting of the service. The command line wins over the INI file,
// the INI file over the defaults below.
struct GateOptions {
    // Cameras and files.
    int port = 0;                           // camera port; 0: "server:port" of ./ConfigA.ini
    std::string httpAddress = "127.0.0.1";  // console and API; "": no HTTP server
    int httpPort = 8080;                    // 0: any free port (printed)
    bool requireToken = false;              // the token also on loopback (always off loopback)
    std::string dataDir;                    // store, picture archive, log, token, uploads (systemDefaultDataDir)
    int retentionDays = 0;                  // passes (and their pictures) older than this go; 0 keeps all
    int logLevel = 3;                       // the library's log level 0-7 (0: logging off)
    int idMode = 1;                         // 1 cameras named by IP text, 2 by device ID
    int forgetOfflineS = 86400;             // an offline camera's view and retained topics go after this (0 never)
    std::string iniPath;                    // the INI file read ("" none)
    int logSizeMb = 10;                     // lprgate.log is rotated past this size ...
    int logFiles = 5;                       // ... keeping this many old files
    std::map<std::string, std::string> laneNames;  // [lanes] of lprgate.ini: camera key -> lane name

    // MQTT bridge (off while mqttHost is empty).
    std::string mqttHost;
    int mqttPort = 1883;
    std::string site = "site";  // topic root: <site>/...
    std::string clientId;       // "" : lprgate-<site>
    std::string username;
    std::string password;  // read from passwordFile or an owner-only INI
    std::string passwordFile;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    int keepAlive = 30;        // seconds
    int mqttProtocol = 5;      // 5 (MQTT 5) or 4 (MQTT 3.1.1)
    int outboxLimit = 100000;  // events kept while the broker is away
};

enum {
    GATE_OPTIONS_OK = 0,
    GATE_OPTIONS_HELP = 1,   // --help: usage printed into *message
    GATE_OPTIONS_ERROR = 2,  // *message says what is wrong
};

// Reads argv (and the INI file named by --config FILE, or else the default
// of systemDefaultConfigFile when it exists) into *out. GATE_OPTIONS_OK, _HELP or _ERROR with *message set.
int parseGateOptions(int argc, char** argv, GateOptions* out, std::string* message);

// True when address is a loopback address (127.0.0.0/8, ::1, "localhost").
bool isLoopbackAddress(const std::string& address);

#endif
