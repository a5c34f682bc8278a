; bench/peer/peer.nsi: the peer package for bench/peer_bench.py, built with Debian's makensis:
; the same padded payload stored uncompressed, copied into a fresh folder in the temporary
; directory, run, waited for and removed, with no window of its own.
;
;   makensis -DTARGET=x86-ansi -DPAYLOAD=/path/payload.exe -DOUTFILE=/path/peer.exe peer.nsi
;
; TARGET: x86-ansi (default, the 32-bit stub our 32-bit launcher is set against) or
; amd64-unicode (beside our x86_64 test build). The payload is given one argument so that it
; only notes the time it started and ends.

!ifndef TARGET
  !define TARGET x86-ansi
!endif
!ifndef PAYLOAD
  !error "define PAYLOAD: the padded payload program"
!endif
!ifndef OUTFILE
  !error "define OUTFILE: the package to write"
!endif

Target ${TARGET}
Name "Peer bench"
OutFile "${OUTFILE}"
SilentInstall silent
SetCompress off
; The default, spelled out: the whole file is checked before anything is copied, as our
; launcher checks its checksum while copying.
CRCCheck on
RequestExecutionLevel user

Section
  ; A folder of its own in the temporary directory, the counterpart of our workspace. A fixed
  ; name rather than $PLUGINSDIR, so that the benchmark can make and watch it beforehand and
  ; see the copy start; making a folder costs next to nothing either way.
  SetOutPath "$TEMP\peer-bench"
  File "/oname=payload.exe" "${PAYLOAD}"
  ExecWait '"$OUTDIR\payload.exe" peer'
  SetOutPath "$TEMP"
  Delete "$TEMP\peer-bench\payload.exe"
  RMDir "$TEMP\peer-bench"
SectionEnd
