{ DURIRera for Delphi and Free Pascal: every export and callback of
  DURIRera.h, helpers for its GBK texts, and a record per callback.

    uses DURIRera;
    ...
    InitZQRecvImageCallbackFun(OnPlate);
    if SocketInit(9000) <> DURIRERA_OK then ...

  Calling convention: stdcall on Windows (x86 and x64), the platform's C
  convention elsewhere, as DURIRERA_CALL of the header. Texts are GBK bytes
  (code page 936): pass a PAnsiChar of GbkEncode('...') and read one with
  GbkDecode, whatever the system's code page and the compiler's string
  type. Callbacks run on a thread of the library: keep them short, and in a
  VCL/LCL program hand the record to the main thread (TThread.Queue).
  The pointers a callback gets are valid only during the call: the
  ...Of functions copy them into records.

  The 3.2 exports are bound when the program loads; the 3.3 ones
  (InitZQCameraEventCallbackFun and after) are looked up at start-up and
  are nil with an older library (DURIReraHas33 says which).

  Delphi 7 and later, Free Pascal 3 in Delphi mode (fpc -Mdelphi). On
  Linux the program links libDURIRera.so (-Fl<folder>) and needs the
  cthreads unit first in its uses clause. }
unit DURIRera;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$H+}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$DEFINE DURIRERA_STDCALL}
{$ENDIF}

interface

{$IF not Declared(UnicodeString)}
type
  UnicodeString = WideString;
{$IFEND}
{$IF not Declared(RawByteString)}
type
  RawByteString = AnsiString;
{$IFEND}

const
{$IFDEF MSWINDOWS}
  DURIReraLib = 'DURIRera.dll';
{$ELSE}
  DURIReraLib = 'DURIRera';
{$ENDIF}

  { Result codes }
  DURIRERA_OK = 0;
  DURIRERA_E_ARGUMENT = -1;
  DURIRERA_E_NO_CAMERA = -2;
  DURIRERA_E_INIT_CONFIG = -1;
  DURIRERA_E_INIT_NETWORK = -2;
  DURIRERA_E_INIT_SOCKET = -3;
  DURIRERA_E_INIT_BIND = -4;
  DURIRERA_E_INIT_LISTEN = -5;
  DURIRERA_E_INIT_RUNNING = -6;
  DURIRERA_E_NO_IMAGE_CALLBACK = -4;
  DURIRERA_E_NO_STATE_CALLBACK = -4;
  DURIRERA_E_LED_COLOUR = -6;
  DURIRERA_E_LED_MODE = -5;
  DURIRERA_E_LED_VALUE = -4;
  DURIRERA_E_LED_NO_END = -4;
  DURIRERA_E_VOICE_SPEED = -4;
  DURIRERA_E_VOICE_TONE = -5;
  DURIRERA_E_VOICE_VOLUME = -6;
  DURIRERA_E_VOICE_VOICE = -7;
  DURIRERA_E_VOICE_BASIS = -8;
  DURIRERA_E_SPEAK_NO_TEXT = -4;
  DURIRERA_E_SPEAK_INTERRUPT = -5;
  DURIRERA_E_WHITELIST_ROW = -100;
  DURIRERA_E_WHITELIST_TYPE = -4;
  DURIRERA_E_WHITELIST_OPEN = -5;
  DURIRERA_E_WHITELIST_SIZE = -6;
  DURIRERA_E_LOG_LEVEL = -1;
  DURIRERA_E_LOG_SOURCES = -2;
  DURIRERA_E_FOLDER_MISSING = -3;
  DURIRERA_E_FOLDER_TOO_LONG = -4;
  DURIRERA_FOLDER_BESIDE_EXE = 1;
  DURIRERA_FOLDER_GIVEN = 2;
  DURIRERA_FOLDER_CONFIG = 3;

  { Arguments and callbacks }
  DURIRERA_WAY_IP = 1;
  DURIRERA_WAY_DEVICE_ID = 2;
  DURIRERA_COLOUR_WHITE = 1;
  DURIRERA_COLOUR_BLACK = 2;
  DURIRERA_COLOUR_BLUE = 3;
  DURIRERA_COLOUR_YELLOW = 4;
  DURIRERA_COLOUR_GREEN = 5;
  DURIRERA_WHITELIST_IDLE = 0;
  DURIRERA_WHITELIST_STARTED = 1;
  DURIRERA_WHITELIST_SENDING = 2;
  DURIRERA_WHITELIST_ENDED = 3;
  DURIRERA_WHITELIST_COMPLETE = 4;
  DURIRERA_WHITELIST_FAILED = 5;
  DURIRERA_PLATE_TEXT_MAX = 15;
  DURIRERA_HEAD_TEXT_MAX = 28;
  DURIRERA_DEVICE_ID_MAX = 11;
  DURIRERA_CAMERA_NAME_SIZE = 16;
  DURIRERA_VERSION_TEXT_SIZE = 20;

  { Since 3.3: camera events, their reasons }
  DURIRERA_EVENT_ADMITTED = 1;
  DURIRERA_EVENT_REFUSED = 2;
  DURIRERA_EVENT_LEFT = 3;
  DURIRERA_EVENT_WHITELIST = 4;
  DURIRERA_REFUSED_VERSION = 1;
  DURIRERA_REFUSED_DUPLICATE = 2;
  DURIRERA_REFUSED_TABLE_FULL = 3;
  DURIRERA_REFUSED_NO_ID = 4;
  DURIRERA_REFUSED_NOT_IN_LINK = 5;
  DURIRERA_LEFT_CLOSED = 1;
  DURIRERA_LEFT_SILENT = 2;
  DURIRERA_LEFT_QUEUE_FULL = 3;
  DURIRERA_LEFT_SEND_FAILED = 4;
  DURIRERA_LEFT_PROTOCOL = 5;
  DURIRERA_LEFT_SOCKET_CLOSE = 6;
  DURIRERA_LEFT_DUPLICATE = 7;
  DURIRERA_LEFT_NO_ID = 8;

type
  PPAnsiChar = ^PAnsiChar;
  PType0Flags = ^TType0Flags;
  TType0Flags = packed record
    Flag0, Flag1, Flag2, Flag3: Byte;
  end;
  PType1Flags = ^TType1Flags;
  TType1Flags = packed record
    Flag0, Flag1: Byte;
  end;

  { The callbacks, as DURIRera.h declares them. }
  TRecvImageCallback = procedure(cameraName: PAnsiChar; picture: PByte; pictureSize: Integer;
    picturePath: PAnsiChar; plateColour: Integer; plateText: PAnsiChar; confidence: Integer;
    headText: PAnsiChar; headCode, coordinate1, coordinate2, coordinate3, coordinate4: Integer);
    {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TQuerySignalAndStateCallback = procedure(cameraName: PAnsiChar; type0: PType0Flags; type1: PType1Flags);
    {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TWhiteListProgressCallback = procedure(cameraName: PAnsiChar; progress, state: Integer);
    {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TCameraEventCallback = procedure(cameraName: PAnsiChar; event, code, progress: Integer;
    deviceId, text: PAnsiChar); {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  TLogLineCallback = procedure(level, source: Integer; line: PAnsiChar);
    {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};

  TDURIReraBytes = array of Byte;

  { Copies of what each callback got, texts decoded from GBK. }
  TPlateResult = record
    Camera: UnicodeString;
    Plate: UnicodeString;
    PlateBytes: RawByteString;     { the plate as the camera sent it (GBK) }
    Colour: Integer;               { DURIRERA_COLOUR_* }
    Confidence: Integer;
    Picture: TDURIReraBytes;       { JPEG and trailer; empty when it could not be kept }
    PicturePath: UnicodeString;    { '' while the archive is off }
    HeadText: UnicodeString;
    HeadCode: Integer;
    Left, Top, Right, Bottom: Integer;  { the plate rectangle, 0 without a trailer }
  end;

  TStateReport = record
    Camera: UnicodeString;
    Type0: TType0Flags;
    Type1: TType1Flags;
  end;

  TWhiteListEnd = record
    Camera: UnicodeString;
    Progress: Integer;             { percent }
    State: Integer;                { DURIRERA_WHITELIST_ENDED, _COMPLETE or _FAILED }
  end;

  TCameraEvent = record
    Camera: UnicodeString;
    Event: Integer;                { DURIRERA_EVENT_* }
    Code: Integer;                 { DURIRERA_REFUSED_*, DURIRERA_LEFT_* or the white-list state }
    Progress: Integer;             { percent, DURIRERA_EVENT_WHITELIST only }
    DeviceId: UnicodeString;
    Text: UnicodeString;
  end;

  TLogLine = record
    Level: Integer;                { 1 FATAL ... 7 ALL }
    Source: Integer;               { 1 Server, 2 Client, 4 LED }
    Line: UnicodeString;           { as in the file, without its line end }
  end;


{ ---- Server }
{ Starts the server on port (> 0), or on server:port of ./ConfigA.ini (port <= 0): 0, -1 config, -2 socket library, -3 socket, -4 bind, -5 listen, -6 already running. }
function SocketInit(port: Integer): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ Stops the server and closes every camera; callable from a callback. 0. }
function SocketClose: Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ 1: cameras named by IP text (the default); 2: by device ID. 0 or -1. }
function zezavaSetCommunicateWay(mode: Integer): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ Names of the admitted cameras into count buffers of 16 bytes each; the number written or -1. }
function getZQCAMinfo(buffers: PPAnsiChar; count: Integer): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;

{ ---- Callback registration (0, or -1 for nil: the earlier one stays) }
function InitZQRecvImageCallbackFun(callback: TRecvImageCallback): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
function InitZQQueryDeviceStateCallbackFun(callback: TQuerySignalAndStateCallback): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
function InitZQQueryWhiteListProgressCallbackFun(callback: TWhiteListProgressCallback): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;

{ ---- Control commands: 0, -1 bad key, -2 no admitted camera }
{ -4: no plate callback registered. }
function CaptureImage(cameraKey: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
function zezavaReboot(cameraKey: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ version: a buffer of DURIRERA_VERSION_TEXT_SIZE (20) bytes. }
function zezavaGetVersion(cameraKey: PAnsiChar; version: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ Opens the barrier. }
function zezavaOpen(cameraKey: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ Closes the barrier. }
function zezavaClose(cameraKey: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ Holds the barrier open. }
function zezavaCompelOpen(cameraKey: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ Returns the barrier to normal operation. }
function zezavaRevert(cameraKey: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ -4: no state callback registered. }
function zezavaQueryStatus(cameraKey: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;

{ ---- LED display }
function zezavaLedShow_P(cameraKey: PAnsiChar; screenColour: Integer; entryTime: PAnsiChar; exitTime: PAnsiChar; field3: PAnsiChar; field4: PAnsiChar; field5: PAnsiChar; field6: Integer; field7: PAnsiChar; field8: Integer; plateNumber: PAnsiChar; field10: PAnsiChar; field11: PAnsiChar; field12: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
function zezavaLedShow(cameraKey: PAnsiChar; plateNumber: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ -6 colour, -5 mode, -4 value. }
function zezavaLedShow_Z3(cameraKey: PAnsiChar; colour: Integer; mode: Integer; value: Integer): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ -4: a text without its final ';'. }
function zezavaLedShow_ZF1(cameraKey: PAnsiChar; text: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;

{ ---- Voice }
{ -4 speed, -5 tone, -6 volume, -7 voice, -8 basis. }
function zqVoiceSetting(cameraKey: PAnsiChar; speed: Integer; tone: Integer; volume: Integer; voice: Integer; basis: Integer): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ -4 nil text, -5 interrupt flag. }
function zqBroadcastContent(cameraKey: PAnsiChar; interrupt: Integer; text: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;

{ ---- White list }
{ -100 a CSV row failed, -4 type, -5 open, -6 size. }
function zezavaImportWhiteList(cameraKey: PAnsiChar; path: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
function zezavaQueryWhiteListProgress(cameraKey: PAnsiChar; progress: PInteger; state: PInteger): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;

{ ---- Housekeeping }
{ 0 off, 1-3 which folder, -1 level, -2 sources, -3 no folder, -4 too long. }
function zezavaEnableSaveLog(enable: Integer; level: Integer; sourceFilter: Integer; folder: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ The library's own text: never free it. }
function zezavaGetSDKVersion: PAnsiChar; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;
{ 0 off, 1-3 which root, -3 no folder, -4 too long. }
function zezavaEnableSaveImage(enable: Integer; folder: PAnsiChar): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external DURIReraLib;


{ ---- Since 3.3: nil with an older library (see DURIReraHas33) }
var
  { nil is accepted and stops the calls. 0. }
  InitZQCameraEventCallbackFun: function(callback: TCameraEventCallback): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  { nil is accepted and stops the calls. 0. }
  InitZQLogCallbackFun: function(callback: TLogLineCallback): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  { Converts a CSV as an upload would, sends nothing, writes no file: 0, -1, -100, -4, and the converter's message. }
  zezavaCheckWhiteList: function(csvPath: PAnsiChar; message: PAnsiChar; messageSize: Integer): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  { 0 stops every line the library writes to standard output; 1 (the default). }
  zezavaEnableConsoleOutput: function(on: Integer): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  { 1: callbacks on a delivery thread of the library. Set while stopped: 0, -1, -6. }
  zezavaSetDeliveryThread: function(on: Integer): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
  { 1: a plate result is acknowledged once its callback returned. Set while stopped: 0, -1, -6. }
  zezavaSetAcknowledgeAfterCallback: function(on: Integer): Integer; {$IFDEF DURIRERA_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};

{ Whether the loaded library has every 3.3 export above. }
function DURIReraHas33: Boolean;

{ ---- GBK texts }
{ A GBK text from the library (nil gives ''). }
function GbkDecode(Text: PAnsiChar): UnicodeString; overload;
{ GBK bytes (Length bytes of Text) as a string. }
function GbkDecode(Text: PAnsiChar; Length: Integer): UnicodeString; overload;
{ The GBK bytes of a text, for PAnsiChar(GbkEncode(...)): always
  NUL-terminated. A character GBK lacks becomes '?'. }
function GbkEncode(const Text: UnicodeString): RawByteString;

{ ---- Records from a callback's arguments (copies) }
function PlateResultOf(cameraName: PAnsiChar; picture: PByte; pictureSize: Integer; picturePath: PAnsiChar;
  plateColour: Integer; plateText: PAnsiChar; confidence: Integer; headText: PAnsiChar;
  headCode, coordinate1, coordinate2, coordinate3, coordinate4: Integer): TPlateResult;
function StateReportOf(cameraName: PAnsiChar; type0: PType0Flags; type1: PType1Flags): TStateReport;
function WhiteListEndOf(cameraName: PAnsiChar; progress, state: Integer): TWhiteListEnd;
function CameraEventOf(cameraName: PAnsiChar; event, code, progress: Integer; deviceId, text: PAnsiChar): TCameraEvent;
function LogLineOf(level, source: Integer; line: PAnsiChar): TLogLine;

implementation

{$IFDEF MSWINDOWS}
uses
  Windows;
{$ENDIF}

{$IFNDEF MSWINDOWS}
{ The C library's iconv and dlsym. }
type
  TIconv = Pointer;
function iconv_open(tocode, fromcode: PAnsiChar): TIconv; cdecl; external 'c';
function iconv(cd: TIconv; inbuf: PPAnsiChar; inbytesleft: PSizeUInt; outbuf: PPAnsiChar;
  outbytesleft: PSizeUInt): SizeUInt; cdecl; external 'c';
function iconv_close(cd: TIconv): Integer; cdecl; external 'c';
function dlsym(handle: Pointer; name: PAnsiChar): Pointer; cdecl; external 'dl';

{ Converts Length bytes of Source between two encodings; invalid input
  bytes become '?'. }
function Convert(const ToCode, FromCode: AnsiString; Source: PAnsiChar; Length: SizeUInt): RawByteString;
var
  cd: TIconv;
  inp, outp: PAnsiChar;
  inLeft, outLeft, done: SizeUInt;
begin
  Result := '';
  if Length = 0 then
    Exit;
  cd := iconv_open(PAnsiChar(ToCode), PAnsiChar(FromCode));
  if cd = TIconv(-1) then
    Exit;
  try
    SetLength(Result, Length * 4 + 4);
    inp := Source;
    inLeft := Length;
    outp := PAnsiChar(Result);
    outLeft := System.Length(Result);
    while inLeft > 0 do
    begin
      if iconv(cd, @inp, @inLeft, @outp, @outLeft) = SizeUInt(-1) then
      begin
        { A byte that does not convert: '?' for it, and go on. }
        if outLeft = 0 then
          Break;
        outp^ := '?';
        Inc(outp);
        Dec(outLeft);
        Inc(inp);
        Dec(inLeft);
      end;
    end;
    done := SizeUInt(outp - PAnsiChar(Result));
    SetLength(Result, done);
  finally
    iconv_close(cd);
  end;
end;
{$ENDIF}

function GbkDecode(Text: PAnsiChar; Length: Integer): UnicodeString;
{$IFDEF MSWINDOWS}
var
  n: Integer;
{$ENDIF}
begin
  Result := '';
  if (Text = nil) or (Length <= 0) then
    Exit;
{$IFDEF MSWINDOWS}
  n := MultiByteToWideChar(936, 0, Text, Length, nil, 0);
  if n <= 0 then
    Exit;
  SetLength(Result, n);
  MultiByteToWideChar(936, 0, Text, Length, PWideChar(Result), n);
{$ELSE}
  Result := UTF8Decode(Convert('UTF-8', 'GBK', Text, Length));
{$ENDIF}
end;

function GbkDecode(Text: PAnsiChar): UnicodeString;
var
  n: Integer;
begin
  n := 0;
  if Text <> nil then
    while Text[n] <> #0 do
      Inc(n);
  Result := GbkDecode(Text, n);
end;

function GbkEncode(const Text: UnicodeString): RawByteString;
{$IFDEF MSWINDOWS}
var
  n: Integer;
{$ELSE}
var
  utf8: RawByteString;
{$ENDIF}
begin
  Result := '';
  if Text = '' then
    Exit;
{$IFDEF MSWINDOWS}
  n := WideCharToMultiByte(936, 0, PWideChar(Text), Length(Text), nil, 0, nil, nil);
  if n <= 0 then
    Exit;
  SetLength(Result, n);
  WideCharToMultiByte(936, 0, PWideChar(Text), Length(Text), PAnsiChar(Result), n, nil, nil);
{$ELSE}
  utf8 := UTF8Encode(Text);
  Result := Convert('GBK', 'UTF-8', PAnsiChar(utf8), Length(utf8));
{$ENDIF}
end;

function BytesOf(Text: PAnsiChar): RawByteString;
var
  n: Integer;
begin
  Result := '';
  if Text = nil then
    Exit;
  n := 0;
  while Text[n] <> #0 do
    Inc(n);
  SetLength(Result, n);
  if n > 0 then
    Move(Text^, Result[1], n);
end;

function PlateResultOf(cameraName: PAnsiChar; picture: PByte; pictureSize: Integer; picturePath: PAnsiChar;
  plateColour: Integer; plateText: PAnsiChar; confidence: Integer; headText: PAnsiChar;
  headCode, coordinate1, coordinate2, coordinate3, coordinate4: Integer): TPlateResult;
begin
  Result.Camera := GbkDecode(cameraName);
  Result.PlateBytes := BytesOf(plateText);
  Result.Plate := GbkDecode(plateText);
  Result.Colour := plateColour;
  Result.Confidence := confidence;
  if (picture <> nil) and (pictureSize > 0) then
  begin
    SetLength(Result.Picture, pictureSize);
    Move(picture^, Result.Picture[0], pictureSize);
  end
  else
    SetLength(Result.Picture, 0);
  Result.PicturePath := GbkDecode(picturePath);
  Result.HeadText := GbkDecode(headText);
  Result.HeadCode := headCode;
  Result.Left := coordinate1;
  Result.Top := coordinate2;
  Result.Right := coordinate3;
  Result.Bottom := coordinate4;
end;

function StateReportOf(cameraName: PAnsiChar; type0: PType0Flags; type1: PType1Flags): TStateReport;
begin
  Result.Camera := GbkDecode(cameraName);
  FillChar(Result.Type0, SizeOf(Result.Type0), 0);
  FillChar(Result.Type1, SizeOf(Result.Type1), 0);
  if type0 <> nil then
    Result.Type0 := type0^;
  if type1 <> nil then
    Result.Type1 := type1^;
end;

function WhiteListEndOf(cameraName: PAnsiChar; progress, state: Integer): TWhiteListEnd;
begin
  Result.Camera := GbkDecode(cameraName);
  Result.Progress := progress;
  Result.State := state;
end;

function CameraEventOf(cameraName: PAnsiChar; event, code, progress: Integer; deviceId, text: PAnsiChar): TCameraEvent;
begin
  Result.Camera := GbkDecode(cameraName);
  Result.Event := event;
  Result.Code := code;
  Result.Progress := progress;
  Result.DeviceId := GbkDecode(deviceId);
  Result.Text := GbkDecode(text);
end;

function LogLineOf(level, source: Integer; line: PAnsiChar): TLogLine;
var
  s: UnicodeString;
begin
  s := GbkDecode(line);
  while (Length(s) > 0) and ((s[Length(s)] = #10) or (s[Length(s)] = #13)) do
    SetLength(s, Length(s) - 1);
  Result.Level := level;
  Result.Source := source;
  Result.Line := s;
end;

{ ---- the 3.3 exports, looked up at start-up }
function Lookup(const Name: AnsiString): Pointer;
begin
{$IFDEF MSWINDOWS}
  Result := GetProcAddress(GetModuleHandleA(DURIReraLib), PAnsiChar(Name));
{$ELSE}
  { The library is loaded with the program: search every loaded object. }
  Result := dlsym(nil, PAnsiChar(Name));
{$ENDIF}
end;

function DURIReraHas33: Boolean;
begin
  Result := Assigned(@InitZQCameraEventCallbackFun) and
    Assigned(@InitZQLogCallbackFun) and
    Assigned(@zezavaCheckWhiteList) and
    Assigned(@zezavaEnableConsoleOutput) and
    Assigned(@zezavaSetDeliveryThread) and
    Assigned(@zezavaSetAcknowledgeAfterCallback);
end;

initialization
  @InitZQCameraEventCallbackFun := Lookup('InitZQCameraEventCallbackFun');
  @InitZQLogCallbackFun := Lookup('InitZQLogCallbackFun');
  @zezavaCheckWhiteList := Lookup('zezavaCheckWhiteList');
  @zezavaEnableConsoleOutput := Lookup('zezavaEnableConsoleOutput');
  @zezavaSetDeliveryThread := Lookup('zezavaSetDeliveryThread');
  @zezavaSetAcknowledgeAfterCallback := Lookup('zezavaSetAcknowledgeAfterCallback');
end.
