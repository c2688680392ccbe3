/*
 * DURIRera: the server end of the link to the licence-plate cameras of a
 * parking lot. The application starts the server with SocketInit, names
 * cameras by IP text or device ID (zezavaSetCommunicateWay), sends commands
 * through the exports below and receives results through callbacks.
 *
 * Threads: every export may be called from any application thread, also
 * from inside a callback. Every callback runs on the library's receive
 * thread; pointers handed to a callback are valid only during the call.
 * Texts are GBK (code page 936) byte strings.
 *
 * Result codes: 0 success; -1 a camera key that fails its check (or another
 * argument the export names); -2 no admitted camera answers to the key;
 * further codes are listed at each export.
 */
#ifndef DURIRERA_H
#define DURIRERA_H

/* Calling convention: on Windows every export and every callback is
 * __stdcall (WINAPI), the default of VB6, Delphi and .NET's DllImport on
 * x86; the exported names are undecorated (SocketInit, not SocketInit@4).
 * On x64 and on Linux there is only the platform's one C convention. */
#if defined(_WIN32)
#define DURIRERA_CALL __stdcall
#if defined(DURIRERA_BUILDING)
#define DURIRERA_API __declspec(dllexport)
#elif defined(DURIRERA_STATIC)
#define DURIRERA_API
#else
#define DURIRERA_API __declspec(dllimport)
#endif
#else
#define DURIRERA_CALL
#define DURIRERA_API __attribute__((visibility("default")))
#endif
/* Callbacks use the same convention as the exports. */
#define DURIRERA_CALLBACK DURIRERA_CALL

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ----------------------------------------------------- */
#define DURIRERA_OK 0
#define DURIRERA_E_ARGUMENT (-1)     /* key fails its check, or a bad argument */
#define DURIRERA_E_NO_CAMERA (-2)    /* no admitted camera answers to the key */
#define DURIRERA_E_INIT_CONFIG (-1)  /* SocketInit: no port and no usable ConfigA.ini */
#define DURIRERA_E_INIT_NETWORK (-2) /* SocketInit: the socket library cannot start */
#define DURIRERA_E_INIT_SOCKET (-3)  /* SocketInit: the listening socket cannot be made */
#define DURIRERA_E_INIT_BIND (-4)    /* SocketInit: the port cannot be bound */
#define DURIRERA_E_INIT_LISTEN (-5)  /* SocketInit: listening fails */
#define DURIRERA_E_INIT_RUNNING (-6) /* SocketInit: the server already runs; nothing changed */

/* CaptureImage, zezavaQueryStatus: the callback that would receive the
 * answer is not registered (checked before the key lookup). */
#define DURIRERA_E_NO_IMAGE_CALLBACK (-4) /* CaptureImage: no RecvImageCallback */
#define DURIRERA_E_NO_STATE_CALLBACK (-4) /* zezavaQueryStatus: no QuerySignalAndStateCallback */

/* zezavaLedShow_Z3 (checked after the lookup in the order -6, -5, -4) and
 * zezavaLedShow_ZF1. */
#define DURIRERA_E_LED_COLOUR (-6) /* Z3: colour outside 0-2 */
#define DURIRERA_E_LED_MODE (-5)   /* Z3: mode neither 1 nor 2 */
#define DURIRERA_E_LED_VALUE (-4)  /* Z3: message outside 1-6 (mode 1) or number outside 0-9999 (mode 2) */
#define DURIRERA_E_LED_NO_END (-4) /* ZF1: a non-empty text without its final ';' */

/* zqVoiceSetting (checked after the lookup in this order). */
#define DURIRERA_E_VOICE_SPEED (-4)  /* speed outside 1-10 */
#define DURIRERA_E_VOICE_TONE (-5)   /* tone outside 1-10 */
#define DURIRERA_E_VOICE_VOLUME (-6) /* volume outside 0-10 */
#define DURIRERA_E_VOICE_VOICE (-7)  /* voice neither 0 (female) nor 1 (male) */
#define DURIRERA_E_VOICE_BASIS (-8)  /* basis neither 0 (display content) nor 1 (voice commands) */
/* zqBroadcastContent (checked before the lookup). */
#define DURIRERA_E_SPEAK_NO_TEXT (-4)   /* null text */
#define DURIRERA_E_SPEAK_INTERRUPT (-5) /* interrupt flag neither 0 nor 1 */

/* zezavaImportWhiteList, besides -1 and -2. */
#define DURIRERA_E_WHITELIST_ROW (-100) /* a CSV row failed its checks (message in the log) */
#define DURIRERA_E_WHITELIST_TYPE (-4)  /* neither ".csv" nor ".txt" in the path */
#define DURIRERA_E_WHITELIST_OPEN (-5)  /* the .txt cannot be opened */
#define DURIRERA_E_WHITELIST_SIZE (-6)  /* the .txt is empty or over 2,097,152 bytes */

/* zezavaEnableSaveLog and zezavaEnableSaveImage. -1 and -2 are the log's
 * own argument checks; a zero or positive result says which folder is used. */
#define DURIRERA_E_LOG_LEVEL (-1)       /* zezavaEnableSaveLog: level outside 0-7 */
#define DURIRERA_E_LOG_SOURCES (-2)     /* zezavaEnableSaveLog: source filter outside 0-7 */
#define DURIRERA_E_FOLDER_MISSING (-3)  /* the folder does not exist */
#define DURIRERA_E_FOLDER_TOO_LONG (-4) /* the folder text is too long */
#define DURIRERA_FOLDER_BESIDE_EXE 1    /* beside the host executable (no folder given) */
#define DURIRERA_FOLDER_GIVEN 2         /* in or below the folder given */
#define DURIRERA_FOLDER_CONFIG 3        /* from path:logpath / path:imgpath of ./ConfigA.ini */

/* ---- values of arguments and callbacks ----------------------------------- */
/* zezavaSetCommunicateWay: how cameras are named (camera keys). */
#define DURIRERA_WAY_IP 1        /* dotted IPv4 text, e.g. "192.168.1.10" (the default) */
#define DURIRERA_WAY_DEVICE_ID 2 /* the device ID the camera reports */

/* RecvImageCallback: plate colour codes (any other code has no name). */
#define DURIRERA_COLOUR_WHITE 1
#define DURIRERA_COLOUR_BLACK 2
#define DURIRERA_COLOUR_BLUE 3
#define DURIRERA_COLOUR_YELLOW 4
#define DURIRERA_COLOUR_GREEN 5

/* White-list transfer states (zezavaQueryWhiteListProgress and the
 * WhiteListProgressCallback, which sees only 3, 4 and 5). */
#define DURIRERA_WHITELIST_IDLE 0 /* no transfer, or being set up */
#define DURIRERA_WHITELIST_STARTED 1
#define DURIRERA_WHITELIST_SENDING 2
#define DURIRERA_WHITELIST_ENDED 3 /* ended by the camera (status word 1) */
#define DURIRERA_WHITELIST_COMPLETE 4
#define DURIRERA_WHITELIST_FAILED 5 /* refused, no answer, or the camera was dropped */

/* Limits of the texts the callbacks receive, in bytes without the NUL. */
#define DURIRERA_PLATE_TEXT_MAX 15
#define DURIRERA_HEAD_TEXT_MAX 28
#define DURIRERA_DEVICE_ID_MAX 11
/* getZQCAMinfo's buffers and zezavaGetVersion's buffer, in bytes. */
#define DURIRERA_CAMERA_NAME_SIZE 16
#define DURIRERA_VERSION_TEXT_SIZE 20

/* ---- version --------------------------------------------------------------- */
/* The release this header belongs to; zezavaGetSDKVersion() returns
 * "DURIRera_V<major>.<minor>.<patch>" of the library actually loaded. */
#define DURIRERA_VERSION_MAJOR 3
#define DURIRERA_VERSION_MINOR 3
#define DURIRERA_VERSION_PATCH 0

/* ---- callback records and types --------------------------------------- */
typedef struct Type0Flags {
    unsigned char flag0, flag1, flag2, flag3;
} Type0Flags;

typedef struct Type1Flags {
    unsigned char flag0, flag1;
} Type1Flags;

/* A plate result with its picture. picture/pictureSize: the JPEG data and
 * the camera's trailer (null and 0 when the picture could not be kept);
 * picturePath: the archived file, empty while archiving is off; coordinates
 * 0 when the picture carries no valid trailer. */
typedef void(DURIRERA_CALLBACK* RecvImageCallback)(const char* cameraName, unsigned char* picture, int pictureSize,
                                                   const char* picturePath, int plateColour, const char* plateText,
                                                   int confidence, const char* headText, int headCode, int coordinate1,
                                                   int coordinate2, int coordinate3, int coordinate4);

/* A camera's signal and state report. */
typedef void(DURIRERA_CALLBACK* QuerySignalAndStateCallback)(const char* cameraName, Type0Flags* type0,
                                                             Type1Flags* type1);

/* The end of a white-list transfer: progress in percent, state 3 (ended by
 * the camera), 4 (complete) or 5 (failed). Called once per ended transfer,
 * on the receive thread with no library lock held (also for a camera that
 * is dropped mid-transfer), so it may call any export. */
typedef void(DURIRERA_CALLBACK* WhiteListProgressCallback)(const char* cameraName, int progress, int state);

/* ---- server ------------------------------------------------------------ */
/* Starts the server on port (> 0), or on "server:port" of ./ConfigA.ini
 * (port <= 0; read as strtol base 0, low 16 bits used).
 * Returns 0, -1 config, -2 socket library, -3 socket, -4 bind, -5 listen,
 * -6 the server already runs (nothing changed). A configured port whose low
 * 16 bits are 0 (also a text that is no number) gives -1, an argument whose
 * low 16 bits are 0 gives -4: port 0 would listen where no camera looks. */
DURIRERA_API int DURIRERA_CALL SocketInit(int port);
/* Stops both worker threads, closes every camera and the listening socket.
 * Callable from a callback. A later SocketInit starts afresh. Returns 0. */
DURIRERA_API int DURIRERA_CALL SocketClose(void);
/* 1: cameras are named by IP text (the default); 2: by device ID.
 * Returns 0, or -1 for any other mode (the setting stays). */
DURIRERA_API int DURIRERA_CALL zezavaSetCommunicateWay(int mode);
/* Copies the names of the admitted cameras into count buffers of 16 bytes
 * each (cleared first). Returns the number written, -1 for a null array or
 * count <= 0. */
DURIRERA_API int DURIRERA_CALL getZQCAMinfo(char** buffers, int count);

/* ---- callback registration --------------------------------------------- */
/* Each returns 0 when stored, or -1 for a null callback (the earlier one
 * stays); a later call replaces the stored callback. */
DURIRERA_API int DURIRERA_CALL InitZQRecvImageCallbackFun(RecvImageCallback callback);
DURIRERA_API int DURIRERA_CALL InitZQQueryDeviceStateCallbackFun(QuerySignalAndStateCallback callback);
DURIRERA_API int DURIRERA_CALL InitZQQueryWhiteListProgressCallbackFun(WhiteListProgressCallback callback);

/* ---- control commands: 0, -1, -2 unless listed ------------------------ */
/* Every command export checks the key (-1, nothing logged), looks the
 * admitted camera up (-2, logged) and hands one message to that camera's
 * connection before it returns; it does not wait for an answer, and a send
 * that fails at the socket is not reported. The message goes to the camera
 * that the lookup found or to none, also while cameras connect and drop.
 * Every export may be called from any thread, also from a callback. Each
 * payload has at most 1,024 bytes, so every frame fits the link's limits.
 * Arguments an export refuses with -1 besides the key are checked before
 * the lookup and use up no sequence number. */
/* Triggers a capture. Key "ALL" (it passes the key check only under
 * device-ID addressing) triggers every admitted camera in table order, each
 * message carrying its own sequence number; 0 also when none is admitted.
 * -4: no plate-result callback registered (checked before the lookup). */
DURIRERA_API int DURIRERA_CALL CaptureImage(const char* cameraKey);
DURIRERA_API int DURIRERA_CALL zezavaReboot(const char* cameraKey);
/* Copies the first 18 bytes of the camera's firmware version text into
 * version[20], the rest NULs; -1 also for a null buffer. Sends nothing. */
DURIRERA_API int DURIRERA_CALL zezavaGetVersion(const char* cameraKey, char* version);
DURIRERA_API int DURIRERA_CALL zezavaOpen(const char* cameraKey);
DURIRERA_API int DURIRERA_CALL zezavaClose(const char* cameraKey);
DURIRERA_API int DURIRERA_CALL zezavaCompelOpen(const char* cameraKey);
DURIRERA_API int DURIRERA_CALL zezavaRevert(const char* cameraKey);
/* Asks for the signal-and-state report, which arrives later through the
 * QuerySignalAndStateCallback. -4: no such callback registered (checked
 * before the lookup; printed and logged). */
DURIRERA_API int DURIRERA_CALL zezavaQueryStatus(const char* cameraKey);

/* ---- LED display -------------------------------------------------------- */
/* Pass display. An empty text ("") sends the field's default; field6 and
 * field8 are sent as their low 8 bits. -1 also for a null text, when the
 * texts of fields 1 to 11 take more than 230 bytes, or when the whole
 * record would pass 1,024 bytes (nothing is sent, no sequence number is
 * used). The screen colour only names the colour in the log (0 red,
 * 1 two-colour, 2 green); any other value is accepted with an empty name. */
DURIRERA_API int DURIRERA_CALL zezavaLedShow_P(const char* cameraKey, int screenColour, const char* entryTime,
                                               const char* exitTime, const char* field3, const char* field4,
                                               const char* field5, int field6, const char* field7, int field8,
                                               const char* plateNumber, const char* field10, const char* field11,
                                               const char* field12);
/* Pass display with only the plate number (every other field its default).
 * -1 also for a null plate or one that makes the record too long (fields 1
 * to 11 over 230 bytes: a plate over 184 bytes). */
DURIRERA_API int DURIRERA_CALL zezavaLedShow(const char* cameraKey, const char* plateNumber);
/* Status display: colour 0-2, mode 1 with message 1-6, or mode 2 with a
 * number 0-9999 (shown as four digits). Checked after the lookup in the
 * order -6 colour, -5 mode, -4 value; such a refusal logs nothing but uses
 * up one sequence number. */
DURIRERA_API int DURIRERA_CALL zezavaLedShow_Z3(const char* cameraKey, int colour, int mode, int value);
/* Free text: empty (sends "01|00000000;") or ending in ";". -1 also for a
 * null text or one over 1,019 bytes (before the lookup, no sequence number
 * used); -4 for a text without the final ";" (after the lookup; logs
 * nothing but uses up one sequence number). */
DURIRERA_API int DURIRERA_CALL zezavaLedShow_ZF1(const char* cameraKey, const char* text);

/* ---- voice -------------------------------------------------------------- */
/* speed 1-10 (-4), tone 1-10 (-5), volume 0-10 (-6), voice 0 female / 1
 * male (-7), basis 0 display content / 1 voice commands (-8); checked in
 * this order after the lookup (an unknown key gives -2 first). A refusal
 * logs its reason, sends nothing and uses no sequence number. */
DURIRERA_API int DURIRERA_CALL zqVoiceSetting(const char* cameraKey, int speed, int tone, int volume, int voice,
                                              int basis);
/* Has the camera speak text (GBK bytes, sent without terminator);
 * interrupt 1 asks it to interrupt what it is saying. -4 null text and -5
 * interrupt flag outside 0/1, both logged and checked before the lookup;
 * -1 also for a text over 1,017 bytes (before the lookup, nothing logged). */
DURIRERA_API int DURIRERA_CALL zqBroadcastContent(const char* cameraKey, int interrupt, const char* text);

/* ---- white list --------------------------------------------------------- */
/* Uploads a white list to one camera, or to every admitted camera for the
 * key "ALL" (under either addressing mode). A path holding ".csv" is
 * converted into the .txt beside it (the path cut at its last '.', then
 * ".txt") when that .txt is missing or not newer than the CSV; otherwise
 * the .txt is used as it is. A path holding ".txt" (and no ".csv") is sent
 * as it is. The call returns once the start message is out; the transfer
 * runs on the receive thread and ends with one WhiteListProgressCallback.
 * Results, checked in this order:
 *   -1   key neither "ALL" nor valid; path null, over 1,023 bytes, or naming
 *        no file (a folder counts as none); the derived .txt path over 199
 *        bytes; or the conversion could not read the CSV or write the whole
 *        .txt (no .txt is left; the reason is logged at ERROR)
 *   -100 a CSV row failed its checks: nothing is uploaded, no .txt is left,
 *        and the converter's message (line and column) is logged at ERROR
 *   -4   neither ".csv" nor ".txt" in the path
 *   -2   no admitted camera answers to the key (a CSV has been converted)
 *   -5   the .txt cannot be opened
 *   -6   the .txt is empty or larger than 2,097,152 bytes (state stays 0)
 *   0    started ("ALL": every admitted camera, also none; on -5 or -6 the
 *        cameras started before go on and the later ones are not started)
 * A new upload to a camera restarts its transfer with a new start message. */
DURIRERA_API int DURIRERA_CALL zezavaImportWhiteList(const char* cameraKey, const char* path);
/* Progress (percent of the file sent) and state of the camera's transfer:
 * 0 none or being set up, 1 started, 2 sending, 3 ended by the camera
 * (status word 1), 4 complete, 5 failed (refused, no answer by the second
 * heartbeat, or the camera was dropped). Returns 0, -1 key (also "ALL") or
 * null pointer, -2 no camera. Callable from the callback. */
DURIRERA_API int DURIRERA_CALL zezavaQueryWhiteListProgress(const char* cameraKey, int* progress, int* state);

/* ---- housekeeping -------------------------------------------------------- */
/* Returns 0 (enable 0: logging off; negative: nothing changed), -1 level
 * outside 0-7, -2 source filter outside 0-7, -3 the folder does not exist,
 * -4 the folder text too long, 1 folder beside the executable, 2 inside the
 * given folder, 3 inside "path:logpath" of ./ConfigA.ini. */
DURIRERA_API int DURIRERA_CALL zezavaEnableSaveLog(int enable, int level, int sourceFilter, const char* folder);
/* "DURIRera_V3.3.0", owned by the library. */
DURIRERA_API const char* DURIRERA_CALL zezavaGetSDKVersion(void);
/* Returns 0 (archive off), 1 root beside the executable, 2 the given folder,
 * 3 "path:imgpath" of ./ConfigA.ini, -3 the folder does not exist,
 * -4 the folder text has 199 characters or more. */
DURIRERA_API int DURIRERA_CALL zezavaEnableSaveImage(int enable, const char* folder);

/* ---- since 3.3: events, the log, the console, delivery ------------------ */
/* Camera events (CameraEventCallback). */
#define DURIRERA_EVENT_ADMITTED 1  /* passed the version gate; code 0, text the firmware version */
#define DURIRERA_EVENT_REFUSED 2   /* not admitted; code DURIRERA_REFUSED_*, text as listed there */
#define DURIRERA_EVENT_LEFT 3      /* an admitted camera is gone; code DURIRERA_LEFT_*, text its IP text */
#define DURIRERA_EVENT_WHITELIST 4 /* white-list progress; code the state (2, then 3-5), progress in percent */

/* DURIRERA_EVENT_REFUSED: why (the connection is closed at once, or at the camera's next data). */
#define DURIRERA_REFUSED_VERSION 1 /* the version gate; text the version text */
#define DURIRERA_REFUSED_DUPLICATE \
    2                                  /* its device ID is held by an admitted camera (text the ID), or under
                                         IP addressing its address by a connected one (text the IP text) */
#define DURIRERA_REFUSED_TABLE_FULL 3  /* 200 cameras are connected; text empty */
#define DURIRERA_REFUSED_NO_ID 4       /* device-ID addressing and no usable ID; text the ID it sent */
#define DURIRERA_REFUSED_NOT_IN_LINK 5 /* its capability report says it takes no part in this link; text empty */

/* DURIRERA_EVENT_LEFT: why. */
#define DURIRERA_LEFT_CLOSED 1      /* the camera closed or reset the connection (also as a send found it) */
#define DURIRERA_LEFT_SILENT 2      /* no data for 30 s */
#define DURIRERA_LEFT_QUEUE_FULL 3  /* it stopped reading until its output queue was full */
#define DURIRERA_LEFT_SEND_FAILED 4 /* a send to it failed at the socket */
#define DURIRERA_LEFT_PROTOCOL \
    5                                /* it broke the link's rules: a later greeting was refused (a
                                         DURIRERA_EVENT_REFUSED with the reason came first) */
#define DURIRERA_LEFT_SOCKET_CLOSE 6 /* SocketClose */
#define DURIRERA_LEFT_DUPLICATE 7    /* zezavaSetCommunicateWay(2) found its ID held by an earlier camera */
#define DURIRERA_LEFT_NO_ID 8        /* zezavaSetCommunicateWay(2) found it without a usable ID ("" or "ALL") */

/* What a camera did. cameraName: the camera's name under the current
 * addressing mode (its IP text before it reported an ID; always its IP text
 * for DURIRERA_EVENT_REFUSED, since the ID it reported may be another's);
 * deviceId: the ID it reported ("" if none); progress: percent, for
 * DURIRERA_EVENT_WHITELIST only (0 otherwise). Called on the library's
 * thread that delivers results, with no lock held: an admitted event comes
 * before the camera's first plate result, a left event after its last (and
 * after the end event of an upload it cut short); every admitted event is
 * followed by one left event; white-list progress comes at least every 5 %
 * of the file. SocketClose delivers a left event for every admitted camera
 * before it returns, and none comes after it returns (also when it is
 * called from a callback). */
typedef void(DURIRERA_CALLBACK* CameraEventCallback)(const char* cameraName, int event, int code, int progress,
                                                     const char* deviceId, const char* text);

/* One line the library logs, escaped as in the file and ending in "\n",
 * after the level and source filter of zezavaEnableSaveLog, whether or not
 * a file is written. level 1-7 and source 1, 2 or 4 as in the file. */
typedef void(DURIRERA_CALLBACK* LogLineCallback)(int level, int source, const char* line);

/* Register the event and the log callbacks. Unlike the three callbacks of
 * 3.2, a null callback is accepted and stops the calls. Return 0. */
DURIRERA_API int DURIRERA_CALL InitZQCameraEventCallbackFun(CameraEventCallback callback);
DURIRERA_API int DURIRERA_CALL InitZQLogCallbackFun(LogLineCallback callback);

/* Converts a CSV white list as zezavaImportWhiteList would (its path
 * checks, then every row), but sends nothing and writes no file, and always
 * converts (an upload skips a CSV whose .txt is newer). Returns the result
 * the import would give for the conversion: 0, -1 (path null, too long or
 * naming no file; the .txt path too long; the CSV unreadable), -100 (a row
 * failed) or -4 (no ".csv" in the path: nothing to convert, also for a
 * .txt). Copies the converter's message without its line end (GBK, the
 * text an upload logs at ERROR; "" when it logs none) into
 * message[messageSize] when message is not null and messageSize > 0, cut
 * to messageSize - 1 bytes, never inside a GBK character. */
DURIRERA_API int DURIRERA_CALL zezavaCheckWhiteList(const char* csvPath, char* message, int messageSize);

/* 0 stops every line the library writes to standard output; 1 (the
 * default) writes them again. Returns 0, or -1 for any other value. */
DURIRERA_API int DURIRERA_CALL zezavaEnableConsoleOutput(int on);

/* 1: archive pictures and call every callback on a delivery thread of the
 * library instead of the receive thread, in the order they are produced,
 * through a bounded queue (when it runs low, the cameras in the middle of a
 * picture are left unread and wait; nothing is dropped, and the other
 * cameras are served meanwhile). 0 (the default): on the receive thread, as
 * in 3.2. Takes effect at the next SocketInit: set it while the server is
 * stopped; returns 0, -1 for any other value, -6 while it runs. */
DURIRERA_API int DURIRERA_CALL zezavaSetDeliveryThread(int on);
/* 1 (with the delivery thread): a plate result's completion answer goes to
 * the camera only once the RecvImageCallback has returned, so a camera is
 * told "delivered" only for what the application has taken; cameras keep
 * unanswered results and send them again. 0 (the default): answered on
 * arrival. Set while the server is stopped; returns 0, -1 for any other
 * value, -6 while it runs. */
DURIRERA_API int DURIRERA_CALL zezavaSetAcknowledgeAfterCallback(int on);

#ifdef __cplusplus
}
#endif

#endif /* DURIRERA_H */
