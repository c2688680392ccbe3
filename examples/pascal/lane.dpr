{ A small lane controller in Delphi / Free Pascal: starts the camera
  server, prints every plate, and for a plate on the list opens the
  barrier, shows 欢迎光临 ("welcome") on the lane's LED display and speaks
  it. Cameras that come and go are printed as they happen (3.3 library);
  the library's log goes to .\lane-log\ (named explicitly: "beside the
  executable" is rarely where a lot's program may write).

    lane PORT [PLATES]    PLATES: stop after that many plate results;
                          without it the controller runs until Enter.

  Delphi: add bindings/pascal/DURIRera.pas to the project (dcc32 lane.dpr).
  Free Pascal on Linux:
    fpc -Mdelphi -Fubindings/pascal -Flbuild/linux/bin examples/pascal/lane.dpr
  This file is UTF-8; its texts are turned into GBK by GbkEncode. }
program lane;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$H+}
  {$CODEPAGE UTF8}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
{$IFDEF UNIX}
  cthreads,
{$ENDIF}
{$IFDEF MSWINDOWS}
  Windows,  { InterlockedIncrement }
{$ENDIF}
  SysUtils,
  DURIRera;

const
  Welcome: UnicodeString = '欢迎光临';

var
  Allowed: array[0..1] of UnicodeString;
  PlatesSeen: Integer = 0;

{ Console output: the console's code page on Windows, UTF-8 elsewhere. }
procedure Say(const Text: UnicodeString);
begin
{$IFDEF MSWINDOWS}
  Writeln(Text);
{$ELSE}
  Writeln(UTF8Encode(Text));
{$ENDIF}
  Flush(Output);
end;

function N(Value: Integer): UnicodeString;
begin
  Result := UnicodeString(IntToStr(Value));
end;

function OnList(const Plate: UnicodeString): Boolean;
var
  i: Integer;
begin
  Result := False;
  for i := Low(Allowed) to High(Allowed) do
    if Allowed[i] = Plate then
      Result := True;
end;

{ On the library's thread: one plate result. }
procedure OnPlate(cameraName: PAnsiChar; picture: PByte; pictureSize: Integer; picturePath: PAnsiChar;
  plateColour: Integer; plateText: PAnsiChar; confidence: Integer; headText: PAnsiChar;
  headCode, coordinate1, coordinate2, coordinate3, coordinate4: Integer);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  r: TPlateResult;
  opened, shown, spoken: Integer;
begin
  r := PlateResultOf(cameraName, picture, pictureSize, picturePath, plateColour, plateText, confidence,
    headText, headCode, coordinate1, coordinate2, coordinate3, coordinate4);
  Say('plate ' + r.Plate + ' from ' + r.Camera + ', colour ' + N(r.Colour) + ', confidence ' +
    N(r.Confidence) + ', picture ' + N(Length(r.Picture)) + ' bytes');
  if OnList(r.Plate) then
  begin
    { cameraName is the key of this camera, as the library sent it. }
    opened := zezavaOpen(cameraName);
    shown := zezavaLedShow_ZF1(cameraName, PAnsiChar(GbkEncode(Welcome + ';')));  { a free text ends in ';' }
    spoken := zqBroadcastContent(cameraName, 0, PAnsiChar(GbkEncode(Welcome)));
    Say('  on the list: barrier opened (' + N(opened) + '), display (' + N(shown) +
      '), voice (' + N(spoken) + ')');
  end
  else
    Say('  not on the list: the barrier stays closed');
  InterlockedIncrement(PlatesSeen);
end;

procedure OnCameraEvent(cameraName: PAnsiChar; event, code, progress: Integer; deviceId, text: PAnsiChar);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  e: TCameraEvent;
begin
  e := CameraEventOf(cameraName, event, code, progress, deviceId, text);
  case e.Event of
    DURIRERA_EVENT_ADMITTED: Say('camera ' + e.Camera + ' connected (firmware ' + e.Text + ')');
    DURIRERA_EVENT_REFUSED: Say('camera ' + e.Camera + ' refused (' + N(e.Code) + ') ' + e.Text);
    DURIRERA_EVENT_LEFT: Say('camera ' + e.Camera + ' left (' + N(e.Code) + ')');
  end;
end;

var
  port, plates, started: Integer;
  logFolder: UnicodeString;
begin
  Allowed[0] := '京A12345';
  Allowed[1] := '沪B67890';
  plates := 0;
  if (ParamCount < 1) or (ParamCount > 2) or not TryStrToInt(ParamStr(1), port) or (port <= 0) or
    ((ParamCount = 2) and not TryStrToInt(ParamStr(2), plates)) then
  begin
    Writeln(ErrOutput, 'usage: lane PORT [PLATES]');
    Halt(2);
  end;
  { 3.3 exports: nil with an older library. }
  if Assigned(zezavaEnableConsoleOutput) then
    zezavaEnableConsoleOutput(0);  { the library's own lines stay off this program's output }
  if Assigned(InitZQCameraEventCallbackFun) then
    InitZQCameraEventCallbackFun(OnCameraEvent);
  logFolder := UnicodeString(IncludeTrailingPathDelimiter(GetCurrentDir)) + 'lane-log' + PathDelim;
  ForceDirectories(string(logFolder));
  zezavaEnableSaveLog(1, 4, 7, PAnsiChar({$IFDEF MSWINDOWS}GbkEncode(logFolder){$ELSE}UTF8Encode(logFolder){$ENDIF}));
  InitZQRecvImageCallbackFun(OnPlate);
  started := SocketInit(port);
  if started <> DURIRERA_OK then
  begin
    Writeln(ErrOutput, 'lane: SocketInit returned ', started);
    if started = DURIRERA_E_INIT_BIND then
      Halt(3);
    Halt(1);
  end;
  Say('lane: ' + GbkDecode(zezavaGetSDKVersion) + ' listening on port ' + N(port));
  if plates > 0 then
    while PlatesSeen < plates do
      Sleep(20)
  else
  begin
    Say('press Enter to stop');
    Readln;
  end;
  SocketClose;
  Say('lane: ' + N(PlatesSeen) + ' plate result(s), stopped');
end.
