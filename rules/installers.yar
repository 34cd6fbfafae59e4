// Installers and self-extracting archives, by the data their stubs carry
// (mostly in the overlay, after the image).
import "pe"

rule installer_nsis
{
    meta:
        kind = "installer"
        name = "NSIS"
        description = "the installer data's first header: 0xDEADBEEF then NullsoftInst"
    strings:
        $header = { EF BE AD DE 4E 75 6C 6C 73 6F 66 74 49 6E 73 74 }
    condition:
        pe.is_pe and $header
}

rule installer_inno_setup
{
    meta:
        kind = "installer"
        name = "Inno Setup"
        description = "the setup data or its loader's marks"
    strings:
        $data = "Inno Setup Setup Data ("
        $messages = "Inno Setup Messages ("
        $loader = "InnoSetupLdrWindow" ascii wide
    condition:
        pe.is_pe and any of them
}

rule installer_7zip_sfx
{
    meta:
        kind = "installer"
        name = "7-Zip SFX"
        description = "a 7z archive at the start of the overlay (after an optional configuration)"
    strings:
        $archive = { 37 7A BC AF 27 1C }
    condition:
        pe.is_pe and pe.overlay.size > 0 and $archive in (pe.overlay.offset .. pe.overlay.offset + 0x10000)
}

rule installer_winrar_sfx
{
    meta:
        kind = "installer"
        name = "WinRAR SFX"
        description = "a RAR archive in the overlay"
    strings:
        $rar4 = { 52 61 72 21 1A 07 00 }
        $rar5 = { 52 61 72 21 1A 07 01 00 }
    condition:
        pe.is_pe and pe.overlay.size > 0 and
        ($rar4 in (pe.overlay.offset .. pe.overlay.offset + 0x10000) or
         $rar5 in (pe.overlay.offset .. pe.overlay.offset + 0x10000))
}

rule installer_msi_wrapper
{
    meta:
        kind = "installer"
        name = "MSI wrapper"
        description = "a compound file (an MSI package) in the overlay or a resource, and msiexec"
    strings:
        $compound = { D0 CF 11 E0 A1 B1 1A E1 }
        $msiexec = "msiexec" ascii wide nocase
    condition:
        pe.is_pe and $msiexec and
        (for any r in pe.resources : ($compound at r.offset) or
         (pe.overlay.size > 0 and $compound in (pe.overlay.offset .. pe.overlay.offset + 0x10000)))
}

rule installer_pyinstaller
{
    meta:
        kind = "installer"
        name = "PyInstaller"
        description = "the archive cookie MEI\\x0C\\x0B\\x0A\\x0B\\x0E or the _MEIPASS variable"
    strings:
        $cookie = { 4D 45 49 0C 0B 0A 0B 0E }
        $meipass = "_MEIPASS2" ascii wide
    condition:
        pe.is_pe and any of them
}

rule installer_py2exe
{
    meta:
        kind = "installer"
        name = "py2exe"
        description = "the PYTHONSCRIPT resource or the PY2EXE_VERBOSE variable"
    strings:
        $resource = "PYTHONSCRIPT" wide
        $verbose = "PY2EXE_VERBOSE" ascii wide
    condition:
        pe.is_pe and any of them
}
