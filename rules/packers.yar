// Packers and protectors, by the section names and marks their stubs leave.
// Each rule's meta: kind (packer, protector), name, and what it looks for.
import "pe"

rule packer_upx
{
    meta:
        kind = "packer"
        name = "UPX"
        description = "sections UPX0/UPX1 or the UPX! mark in the first pages"
    strings:
        $mark = "UPX!"
    condition:
        pe.is_pe and (for any s in pe.sections : (s.name == "UPX0" or s.name == "UPX1" or s.name == "UPX2")
                      or $mark in (0 .. 0x1000))
}

rule packer_aspack
{
    meta:
        kind = "packer"
        name = "ASPack"
        description = "section .aspack or .adata"
    condition:
        pe.is_pe and for any s in pe.sections : (s.name == ".aspack" or s.name == ".adata")
}

rule packer_mpress
{
    meta:
        kind = "packer"
        name = "MPRESS"
        description = "sections .MPRESS1/.MPRESS2"
    condition:
        pe.is_pe and for any s in pe.sections : (s.name == ".MPRESS1" or s.name == ".MPRESS2")
}

rule packer_pecompact
{
    meta:
        kind = "packer"
        name = "PECompact"
        description = "a section named PEC2..., pec1 or pec2, or the PECompact2 mark"
    strings:
        $mark = "PECompact2"
    condition:
        pe.is_pe and (for any s in pe.sections : (s.name startswith "PEC2" or s.name == "pec1" or s.name == "pec2")
                      or $mark in (0 .. 0x1000))
}

rule packer_petite
{
    meta:
        kind = "packer"
        name = "Petite"
        description = "section .petite"
    condition:
        pe.is_pe and for any s in pe.sections : (s.name == ".petite")
}

rule packer_nspack
{
    meta:
        kind = "packer"
        name = "NsPack"
        description = "sections .nsp0/.nsp1/.nsp2 (or without the dot)"
    condition:
        pe.is_pe and for any s in pe.sections : (s.name == ".nsp0" or s.name == ".nsp1" or s.name == ".nsp2"
                                                 or s.name == "nsp0" or s.name == "nsp1" or s.name == "nsp2")
}

rule protector_themida
{
    meta:
        kind = "protector"
        name = "Themida/WinLicense"
        description = "section .themida or .winlice"
    condition:
        pe.is_pe and for any s in pe.sections : (s.name == ".themida" or s.name == ".winlice")
}

rule protector_vmprotect
{
    meta:
        kind = "protector"
        name = "VMProtect"
        description = "sections .vmp0/.vmp1/.vmp2"
    condition:
        pe.is_pe and for any s in pe.sections : (s.name == ".vmp0" or s.name == ".vmp1" or s.name == ".vmp2")
}

rule protector_enigma
{
    meta:
        kind = "protector"
        name = "Enigma Protector"
        description = "sections .enigma1/.enigma2"
    condition:
        pe.is_pe and for any s in pe.sections : (s.name == ".enigma1" or s.name == ".enigma2")
}
