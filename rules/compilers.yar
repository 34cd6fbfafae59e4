// Compilers and runtimes, by what their start-up code and libraries leave in
// the program. The Rich header's linker entry comes from this program's own
// reader (modulart_rich_linker, modulart_rich_linker_build).
import "pe"

rule runtime_dotnet
{
    meta:
        kind = "runtime"
        name = ".NET"
        description = "a CLR header"
    condition:
        modulart_is_dotnet
}

rule runtime_go
{
    meta:
        kind = "runtime"
        name = "Go"
        description = "the Go build ID or the build information mark"
    strings:
        $buildid = "Go build ID: \""
        $buildinf = { FF 20 47 6F 20 62 75 69 6C 64 69 6E 66 3A }
    condition:
        pe.is_pe and any of them
}

rule compiler_rust
{
    meta:
        kind = "compiler"
        name = "Rust"
        description = "paths of the Rust compiler's sources with its standard library's"
    strings:
        $rustc = "/rustc/"
        $std1 = "library/std/src"
        $std2 = "library\\std\\src"
        $backtrace = "RUST_BACKTRACE"
    condition:
        pe.is_pe and $rustc and ($std1 or $std2 or $backtrace)
}

rule runtime_visual_basic
{
    meta:
        kind = "runtime"
        name = "Visual Basic 5/6"
        description = "the Visual Basic virtual machine library imported"
    condition:
        pe.is_pe and (pe.imports("msvbvm60.dll") or pe.imports("msvbvm50.dll"))
}

rule compiler_mingw
{
    meta:
        kind = "compiler"
        name = "MinGW-w64"
        description = "the MinGW-w64 runtime's messages"
    strings:
        $failure = "Mingw-w64 runtime failure:"
        $reloc = "Unknown pseudo relocation protocol version"
    condition:
        pe.is_pe and any of them
}

rule compiler_pascal_native
{
    meta:
        kind = "compiler"
        name = "Delphi/C++Builder"
        description = "the DVCLAL or PACKAGEINFO resources, or the run-time library's registry key"
    strings:
        $dvclal = "DVCLAL" wide
        $packageinfo = "PACKAGEINFO" wide
        $rtl = "SOFTWARE\\Borland\\Delphi\\RTL" ascii wide
    condition:
        pe.is_pe and any of them
}

rule runtime_autoit
{
    meta:
        kind = "runtime"
        name = "AutoIt"
        description = "the compiled script's marks"
    strings:
        $au3 = "AU3!EA06"
        $script = ">>>AUTOIT SCRIPT<<<" ascii wide
        $version = "AutoIt v3" ascii wide
    condition:
        pe.is_pe and any of them
}

rule compiler_nim
{
    meta:
        kind = "compiler"
        name = "Nim"
        description = "two of the Nim run-time's entry names and source files"
    strings:
        $main = "NimMainModule"
        $inner = "NimMainInner"
        $fatal = "fatal.nim"
        $system = "system.nim"
    condition:
        pe.is_pe and 2 of them
}

rule linker_msvc_2008
{
    meta:
        kind = "compiler"
        name = "Microsoft linker 9.0 (Visual Studio 2008)"
        description = "the Rich header's linker entry"
    condition:
        modulart_rich_linker == "Linker900"
}

rule linker_msvc_2015
{
    meta:
        kind = "compiler"
        name = "Microsoft linker 14.0 (Visual Studio 2015)"
        description = "the Rich header's linker entry, builds before 25000"
    condition:
        modulart_rich_linker == "Linker1400" and modulart_rich_linker_build < 25000
}

rule linker_msvc_2017
{
    meta:
        kind = "compiler"
        name = "Microsoft linker 14.1 (Visual Studio 2017)"
        description = "the Rich header's linker entry, builds 25000 to 27499"
    condition:
        modulart_rich_linker == "Linker1400" and modulart_rich_linker_build >= 25000 and modulart_rich_linker_build < 27500
}

rule linker_msvc_2019
{
    meta:
        kind = "compiler"
        name = "Microsoft linker 14.2 (Visual Studio 2019)"
        description = "the Rich header's linker entry, builds 27500 to 30699"
    condition:
        modulart_rich_linker == "Linker1400" and modulart_rich_linker_build >= 27500 and modulart_rich_linker_build < 30700
}

rule linker_msvc_2022
{
    meta:
        kind = "compiler"
        name = "Microsoft linker 14.3 (Visual Studio 2022)"
        description = "the Rich header's linker entry, builds from 30700"
    condition:
        modulart_rich_linker == "Linker1400" and modulart_rich_linker_build >= 30700
}
