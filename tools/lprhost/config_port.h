// lprhost: the port of ./ConfigA.ini as the library will read it, so that a
// start that fails can say why.
#ifndef LPRHOST_CONFIG_PORT_H
#define LPRHOST_CONFIG_PORT_H

#include <string>

enum ConfigPortStatus {
    CONFIG_PORT_OK,
    CONFIG_PORT_NO_FILE,     // no ConfigA.ini in the working folder
    CONFIG_PORT_NO_KEY,      // no "port" under "[server]"
    CONFIG_PORT_NOT_NUMBER,  // the value begins with no number
    CONFIG_PORT_ZERO         // the number's low 16 bits are 0
};

struct ConfigPort {
    ConfigPortStatus status = CONFIG_PORT_NO_FILE;
    int port = 0;       // the port the library listens on (low 16 bits)
    std::string value;  // the text of server:port
    // The file begins with a UTF-8 byte-order mark. iniparser (Linux) then
    // cannot read the file at all; the Windows profile functions may skip
    // it. The rest is read as if it were not there.
    bool byteOrderMark = false;
};

// Reads server:port of the INI text (sections and keys without regard to
// case, ';' and '#' comments, a quoted or bare value; the number read as
// strtol base 0 reads it: decimal, 0x.. or 0..).
ConfigPort configPortOfText(const std::string& text);
// The same for ./ConfigA.ini.
ConfigPort readConfigPort();
// The process's working folder, for messages.
std::string workingFolder();
// One line saying what is wrong with a status other than CONFIG_PORT_OK.
std::string configPortProblem(const ConfigPort& c);

#endif
