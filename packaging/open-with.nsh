; Offers sonrel.exe in Explorer's "Open with" for WAV and list files, for every user of the machine:
; the program under Applications, one ProgID for each kind of file, named in the kind's
; OpenWithProgids. Nothing here takes a file type over from the program that owns it.

!define SONREL_CLASSES "Software\Classes"
!define SONREL_APP "${SONREL_CLASSES}\Applications\sonrel.exe"

!macro SonrelFileKind extension progid description
  WriteRegStr HKLM "${SONREL_CLASSES}\${progid}" "" "${description}"
  WriteRegStr HKLM "${SONREL_CLASSES}\${progid}\DefaultIcon" "" "$INSTDIR\sonrel.ico"
  WriteRegStr HKLM "${SONREL_CLASSES}\${progid}\shell\open\command" "" '"$INSTDIR\sonrel.exe" "%1"'
  WriteRegStr HKLM "${SONREL_CLASSES}\${extension}\OpenWithProgids" "${progid}" ""
  WriteRegStr HKLM "${SONREL_APP}\SupportedTypes" "${extension}" ""
!macroend

!macro SonrelOpenWithRegister
  WriteRegStr HKLM "${SONREL_APP}" "FriendlyAppName" "Sonrel Wave Player"
  WriteRegStr HKLM "${SONREL_APP}\DefaultIcon" "" "$INSTDIR\sonrel.ico"
  WriteRegStr HKLM "${SONREL_APP}\shell\open\command" "" '"$INSTDIR\sonrel.exe" "%1"'
  !insertmacro SonrelFileKind ".wav" "Sonrel.wav" "WAV audio"
  !insertmacro SonrelFileKind ".lst" "Sonrel.lst" "Sonrel list file"
!macroend

; The kinds' own keys go only where nothing is left in them: other programs' entries stay.
!macro SonrelFileKindRemove extension progid
  DeleteRegKey HKLM "${SONREL_CLASSES}\${progid}"
  DeleteRegValue HKLM "${SONREL_CLASSES}\${extension}\OpenWithProgids" "${progid}"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "${SONREL_CLASSES}\${extension}\OpenWithProgids"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "${SONREL_CLASSES}\${extension}"
!macroend

!macro SonrelOpenWithUnregister
  DeleteRegKey HKLM "${SONREL_APP}"
  !insertmacro SonrelFileKindRemove ".wav" "Sonrel.wav"
  !insertmacro SonrelFileKindRemove ".lst" "Sonrel.lst"
!macroend
