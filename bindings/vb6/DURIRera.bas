Attribute VB_Name = "DURIRera"
' DURIRera for Visual Basic 6: every export of DURIRera.h as a Declare, the
' callback signatures for AddressOf, and GBK (code page 936) conversion.
' Add this module to the project and put the x86 DURIRera.dll beside the
' program (VB6 programs are 32-bit; the exports are stdcall, VB6's own).
'
' Texts: the library takes and gives GBK bytes. A VB6 String is Unicode and
' a ByVal String argument would be converted with the system's code page,
' which breaks Chinese text on any non-Chinese Windows. So every text
' argument is ByRef As Any: pass the first byte of a GBK array,
'     Dim key() As Byte: key = GbkBytes("192.168.1.10")
'     result = zezavaOpen(key(0))
' or ByVal 0& where the header allows a null text (the default folder of
' zezavaEnableSaveLog and zezavaEnableSaveImage, no message buffer).
' Never pass a String there: VB6 would convert it with the system's code page.
' and read texts the library hands out with GbkFromPointer (callback
' arguments, zezavaGetSDKVersion) or GbkFromBytes (filled buffers).
' StrConv(text, vbFromUnicode, &H804) gives the same bytes as GbkBytes
' (without the final NUL); the Win32 calls below work on any system.
'
' Callbacks: write a Public Sub in a standard module with the signature
' below (every argument ByVal As Long: pointers and numbers) and register
' it with AddressOf, e.g. InitZQRecvImageCallbackFun(AddressOf OnPlate).
' The library calls it on its own thread, where the VB6 runtime must do as
' little as it can: copy what you need (GbkFromPointer, BytesFromPointer)
' into module variables, PostMessage to your form, return, and do the work
' on the form's thread. Never raise an error out of a callback (use
' On Error Resume Next at its top) and never end the program inside one.
' The pointers are valid only during the call.
' Callback RecvImageCallback: Sub OnPlate(ByVal cameraName As Long, ByVal picture As Long, ByVal pictureSize As Long, ByVal picturePath As Long, ByVal plateColour As Long, ByVal plateText As Long, ByVal confidence As Long, ByVal headText As Long, ByVal headCode As Long, ByVal coordinate1 As Long, ByVal coordinate2 As Long, ByVal coordinate3 As Long, ByVal coordinate4 As Long)
' Callback QuerySignalAndStateCallback: Sub OnState(ByVal cameraName As Long, ByVal type0 As Long, ByVal type1 As Long)
' Callback WhiteListProgressCallback: Sub OnWhiteListEnd(ByVal cameraName As Long, ByVal progress As Long, ByVal state As Long)
' Callback CameraEventCallback: Sub OnCameraEvent(ByVal cameraName As Long, ByVal eventKind As Long, ByVal code As Long, ByVal progress As Long, ByVal deviceId As Long, ByVal text As Long)
' Callback LogLineCallback: Sub OnLogLine(ByVal level As Long, ByVal source As Long, ByVal lineText As Long)
'
' Result codes: 0 success; -1 a camera key that fails its check or another
' bad argument; -2 no admitted camera answers to the key; further codes per
' export as in DURIRera.h and api.md.
Option Explicit

' ---- the constants of DURIRera.h (result codes, arguments, events)
Public Const DURIRERA_OK As Long = 0
Public Const DURIRERA_E_ARGUMENT As Long = -1
Public Const DURIRERA_E_NO_CAMERA As Long = -2
Public Const DURIRERA_E_INIT_CONFIG As Long = -1
Public Const DURIRERA_E_INIT_NETWORK As Long = -2
Public Const DURIRERA_E_INIT_SOCKET As Long = -3
Public Const DURIRERA_E_INIT_BIND As Long = -4
Public Const DURIRERA_E_INIT_LISTEN As Long = -5
Public Const DURIRERA_E_INIT_RUNNING As Long = -6
Public Const DURIRERA_E_NO_IMAGE_CALLBACK As Long = -4
Public Const DURIRERA_E_NO_STATE_CALLBACK As Long = -4
Public Const DURIRERA_E_LED_COLOUR As Long = -6
Public Const DURIRERA_E_LED_MODE As Long = -5
Public Const DURIRERA_E_LED_VALUE As Long = -4
Public Const DURIRERA_E_LED_NO_END As Long = -4
Public Const DURIRERA_E_VOICE_SPEED As Long = -4
Public Const DURIRERA_E_VOICE_TONE As Long = -5
Public Const DURIRERA_E_VOICE_VOLUME As Long = -6
Public Const DURIRERA_E_VOICE_VOICE As Long = -7
Public Const DURIRERA_E_VOICE_BASIS As Long = -8
Public Const DURIRERA_E_SPEAK_NO_TEXT As Long = -4
Public Const DURIRERA_E_SPEAK_INTERRUPT As Long = -5
Public Const DURIRERA_E_WHITELIST_ROW As Long = -100
Public Const DURIRERA_E_WHITELIST_TYPE As Long = -4
Public Const DURIRERA_E_WHITELIST_OPEN As Long = -5
Public Const DURIRERA_E_WHITELIST_SIZE As Long = -6
Public Const DURIRERA_E_LOG_LEVEL As Long = -1
Public Const DURIRERA_E_LOG_SOURCES As Long = -2
Public Const DURIRERA_E_FOLDER_MISSING As Long = -3
Public Const DURIRERA_E_FOLDER_TOO_LONG As Long = -4
Public Const DURIRERA_FOLDER_BESIDE_EXE As Long = 1
Public Const DURIRERA_FOLDER_GIVEN As Long = 2
Public Const DURIRERA_FOLDER_CONFIG As Long = 3
Public Const DURIRERA_WAY_IP As Long = 1
Public Const DURIRERA_WAY_DEVICE_ID As Long = 2
Public Const DURIRERA_COLOUR_WHITE As Long = 1
Public Const DURIRERA_COLOUR_BLACK As Long = 2
Public Const DURIRERA_COLOUR_BLUE As Long = 3
Public Const DURIRERA_COLOUR_YELLOW As Long = 4
Public Const DURIRERA_COLOUR_GREEN As Long = 5
Public Const DURIRERA_WHITELIST_IDLE As Long = 0
Public Const DURIRERA_WHITELIST_STARTED As Long = 1
Public Const DURIRERA_WHITELIST_SENDING As Long = 2
Public Const DURIRERA_WHITELIST_ENDED As Long = 3
Public Const DURIRERA_WHITELIST_COMPLETE As Long = 4
Public Const DURIRERA_WHITELIST_FAILED As Long = 5
Public Const DURIRERA_PLATE_TEXT_MAX As Long = 15
Public Const DURIRERA_HEAD_TEXT_MAX As Long = 28
Public Const DURIRERA_DEVICE_ID_MAX As Long = 11
Public Const DURIRERA_CAMERA_NAME_SIZE As Long = 16
Public Const DURIRERA_EVENT_ADMITTED As Long = 1
Public Const DURIRERA_EVENT_REFUSED As Long = 2
Public Const DURIRERA_EVENT_LEFT As Long = 3
Public Const DURIRERA_EVENT_WHITELIST As Long = 4
Public Const DURIRERA_REFUSED_VERSION As Long = 1
Public Const DURIRERA_REFUSED_DUPLICATE As Long = 2
Public Const DURIRERA_REFUSED_TABLE_FULL As Long = 3
Public Const DURIRERA_REFUSED_NO_ID As Long = 4
Public Const DURIRERA_REFUSED_NOT_IN_LINK As Long = 5
Public Const DURIRERA_LEFT_CLOSED As Long = 1
Public Const DURIRERA_LEFT_SILENT As Long = 2
Public Const DURIRERA_LEFT_QUEUE_FULL As Long = 3
Public Const DURIRERA_LEFT_SEND_FAILED As Long = 4
Public Const DURIRERA_LEFT_PROTOCOL As Long = 5
Public Const DURIRERA_LEFT_SOCKET_CLOSE As Long = 6
Public Const DURIRERA_LEFT_DUPLICATE As Long = 7
Public Const DURIRERA_LEFT_NO_ID As Long = 8

Private Declare Function MultiByteToWideChar Lib "kernel32" (ByVal codePage As Long, ByVal flags As Long, _
    ByVal multiByte As Long, ByVal multiByteLength As Long, ByVal wide As Long, ByVal wideLength As Long) As Long
Private Declare Function WideCharToMultiByte Lib "kernel32" (ByVal codePage As Long, ByVal flags As Long, _
    ByVal wide As Long, ByVal wideLength As Long, ByVal multiByte As Long, ByVal multiByteLength As Long, _
    ByVal defaultChar As Long, ByVal usedDefault As Long) As Long
Private Declare Function lstrlenA Lib "kernel32" (ByVal text As Long) As Long
Private Declare Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" (destination As Any, ByVal source As Long, _
    ByVal length As Long)

Private Const CP_GBK As Long = 936

' ---- exports
' 0, -1 config, -2 socket library, -3 socket, -4 bind, -5 listen, -6 already running
Public Declare Function SocketInit Lib "DURIRera.dll" (ByVal port As Long) As Long
Public Declare Function SocketClose Lib "DURIRera.dll" () As Long
Public Declare Function zezavaSetCommunicateWay Lib "DURIRera.dll" (ByVal mode As Long) As Long
' buffers: the first of count Longs, each VarPtr of a 16-byte buffer
Public Declare Function getZQCAMinfo Lib "DURIRera.dll" (ByRef buffers As Long, ByVal count As Long) As Long
Public Declare Function InitZQRecvImageCallbackFun Lib "DURIRera.dll" (ByVal callback As Long) As Long
Public Declare Function InitZQQueryDeviceStateCallbackFun Lib "DURIRera.dll" (ByVal callback As Long) As Long
Public Declare Function InitZQQueryWhiteListProgressCallbackFun Lib "DURIRera.dll" (ByVal callback As Long) As Long
Public Declare Function CaptureImage Lib "DURIRera.dll" (ByRef cameraKey As Any) As Long
Public Declare Function zezavaReboot Lib "DURIRera.dll" (ByRef cameraKey As Any) As Long
' version: the first byte of a 20-byte buffer
Public Declare Function zezavaGetVersion Lib "DURIRera.dll" (ByRef cameraKey As Any, ByRef version As Any) As Long
Public Declare Function zezavaOpen Lib "DURIRera.dll" (ByRef cameraKey As Any) As Long
Public Declare Function zezavaClose Lib "DURIRera.dll" (ByRef cameraKey As Any) As Long
Public Declare Function zezavaCompelOpen Lib "DURIRera.dll" (ByRef cameraKey As Any) As Long
Public Declare Function zezavaRevert Lib "DURIRera.dll" (ByRef cameraKey As Any) As Long
Public Declare Function zezavaQueryStatus Lib "DURIRera.dll" (ByRef cameraKey As Any) As Long
Public Declare Function zezavaLedShow_P Lib "DURIRera.dll" (ByRef cameraKey As Any, ByVal screenColour As Long, ByRef entryTime As Any, ByRef exitTime As Any, ByRef field3 As Any, ByRef field4 As Any, ByRef field5 As Any, ByVal field6 As Long, ByRef field7 As Any, ByVal field8 As Long, ByRef plateNumber As Any, ByRef field10 As Any, ByRef field11 As Any, ByRef field12 As Any) As Long
Public Declare Function zezavaLedShow Lib "DURIRera.dll" (ByRef cameraKey As Any, ByRef plateNumber As Any) As Long
Public Declare Function zezavaLedShow_Z3 Lib "DURIRera.dll" (ByRef cameraKey As Any, ByVal colour As Long, ByVal mode As Long, ByVal value As Long) As Long
Public Declare Function zezavaLedShow_ZF1 Lib "DURIRera.dll" (ByRef cameraKey As Any, ByRef text As Any) As Long
Public Declare Function zqVoiceSetting Lib "DURIRera.dll" (ByRef cameraKey As Any, ByVal speed As Long, ByVal tone As Long, ByVal volume As Long, ByVal voice As Long, ByVal basis As Long) As Long
Public Declare Function zqBroadcastContent Lib "DURIRera.dll" (ByRef cameraKey As Any, ByVal interrupt As Long, ByRef text As Any) As Long
Public Declare Function zezavaImportWhiteList Lib "DURIRera.dll" (ByRef cameraKey As Any, ByRef path As Any) As Long
' progress, state: Long variables
Public Declare Function zezavaQueryWhiteListProgress Lib "DURIRera.dll" (ByRef cameraKey As Any, ByRef progress As Long, ByRef state As Long) As Long
Public Declare Function zezavaEnableSaveLog Lib "DURIRera.dll" (ByVal enable As Long, ByVal level As Long, ByVal sourceFilter As Long, ByRef folder As Any) As Long
' a pointer to the library's own text: GbkFromPointer(zezavaGetSDKVersion())
Public Declare Function zezavaGetSDKVersion Lib "DURIRera.dll" () As Long
Public Declare Function zezavaEnableSaveImage Lib "DURIRera.dll" (ByVal enable As Long, ByRef folder As Any) As Long

' ---- since 3.3 (a 3.2 DLL lacks these: calling one raises error 453)
Public Declare Function InitZQCameraEventCallbackFun Lib "DURIRera.dll" (ByVal callback As Long) As Long
Public Declare Function InitZQLogCallbackFun Lib "DURIRera.dll" (ByVal callback As Long) As Long
' message: the first byte of a buffer of messageSize bytes
Public Declare Function zezavaCheckWhiteList Lib "DURIRera.dll" (ByRef csvPath As Any, ByRef message As Any, ByVal messageSize As Long) As Long
Public Declare Function zezavaEnableConsoleOutput Lib "DURIRera.dll" (ByVal switchOn As Long) As Long
Public Declare Function zezavaSetDeliveryThread Lib "DURIRera.dll" (ByVal switchOn As Long) As Long
Public Declare Function zezavaSetAcknowledgeAfterCallback Lib "DURIRera.dll" (ByVal switchOn As Long) As Long

' ---- GBK texts

' The GBK bytes of text with a NUL after them: pass the first byte.
Public Function GbkBytes(ByVal text As String) As Byte()
    Dim size As Long, bytes() As Byte
    size = 0
    If Len(text) > 0 Then size = WideCharToMultiByte(CP_GBK, 0, StrPtr(text), Len(text), 0, 0, 0, 0)
    ReDim bytes(size)    ' size + 1 bytes: the last stays 0
    If size > 0 Then WideCharToMultiByte CP_GBK, 0, StrPtr(text), Len(text), VarPtr(bytes(0)), size, 0, 0
    GbkBytes = bytes
End Function

' The GBK text at a pointer the library handed out ("" for 0).
Public Function GbkFromPointer(ByVal pointer As Long) As String
    Dim size As Long
    If pointer = 0 Then Exit Function
    size = lstrlenA(pointer)
    If size = 0 Then Exit Function
    GbkFromPointer = GbkDecode(pointer, size)
End Function

' The GBK text in a buffer the library filled, up to its first NUL.
Public Function GbkFromBytes(bytes() As Byte) As String
    Dim size As Long
    For size = LBound(bytes) To UBound(bytes)
        If bytes(size) = 0 Then Exit For
    Next
    size = size - LBound(bytes)
    If size = 0 Then Exit Function
    GbkFromBytes = GbkDecode(VarPtr(bytes(LBound(bytes))), size)
End Function

' size bytes at a pointer (the picture of a plate result).
Public Function BytesFromPointer(ByVal pointer As Long, ByVal size As Long) As Byte()
    Dim bytes() As Byte
    If pointer = 0 Or size <= 0 Then
        BytesFromPointer = bytes
        Exit Function
    End If
    ReDim bytes(size - 1)
    CopyMemory bytes(0), pointer, size
    BytesFromPointer = bytes
End Function

Private Function GbkDecode(ByVal pointer As Long, ByVal size As Long) As String
    Dim length As Long, text As String
    length = MultiByteToWideChar(CP_GBK, 0, pointer, size, 0, 0)
    If length = 0 Then Exit Function
    text = String$(length, vbNullChar)
    MultiByteToWideChar CP_GBK, 0, pointer, size, StrPtr(text), length
    GbkDecode = text
End Function
