"""Windows executables (DOS MZ, NE, LE, PE32, PE32+) read by Kavex Modulart's reader."""

from os import PathLike
from typing import Any, Iterator, Optional, Sequence, Union

StrPath = Union[str, PathLike[str]]

stage_names: list[str]
"""The names of the load stages, in pipeline order ("exports", "imports", "resources", ...)."""

class Error(Exception):
    """The reader's error, with the reader's message."""

class ReadError(Error):
    """A read that would fall outside the file."""

class DataDirectory:
    VirtualAddress: int
    Size: int

class DosHeader:
    Magic: int
    BytesOnLastPage: int
    Pages: int
    Relocations: int
    HeaderParagraphs: int
    MinExtraParagraphs: int
    MaxExtraParagraphs: int
    InitialSS: int
    InitialSP: int
    Checksum: int
    InitialIP: int
    InitialCS: int
    RelocationTable: int
    OverlayNumber: int
    OemId: int
    OemInfo: int
    NewHeader: int

class FileHeader:
    Signature: int
    Machine: int
    NumberOfSections: int
    TimeDateStamp: int
    PointerToSymbolTable: int
    NumberOfSymbols: int
    SizeOfOptionalHeader: int
    Characteristics: int

class _OptionalHeader:
    Magic: int
    MajorLinkerVersion: int
    MinorLinkerVersion: int
    SizeOfCode: int
    SizeOfInitializedData: int
    SizeOfUninitializedData: int
    AddressOfEntryPoint: int
    BaseOfCode: int
    ImageBase: int
    SectionAlignment: int
    FileAlignment: int
    MajorOperatingSystemVersion: int
    MinorOperatingSystemVersion: int
    MajorImageVersion: int
    MinorImageVersion: int
    MajorSubsystemVersion: int
    MinorSubsystemVersion: int
    Win32VersionValue: int
    SizeOfImage: int
    SizeOfHeaders: int
    CheckSum: int
    Subsystem: int
    DllCharacteristics: int
    SizeOfStackReserve: int
    SizeOfStackCommit: int
    SizeOfHeapReserve: int
    SizeOfHeapCommit: int
    LoaderFlags: int
    NumberOfRvaAndSizes: int
    DataDirectory: list[DataDirectory]

class OptionalHeader32(_OptionalHeader):
    BaseOfData: int

class OptionalHeader64(_OptionalHeader): ...

class NEHeader:
    Signature: int
    MajorLinkerVersion: int
    MinorLinkerVersion: int
    EntryTable: int
    EntryTableSize: int
    FileChecksum: int
    Flags: int
    AutoDataSegment: int
    InitialHeap: int
    InitialStack: int
    InitialCSIP: int
    InitialSSSP: int
    SegmentCount: int
    ModuleReferenceCount: int
    NonResidentNamesSize: int
    SegmentTable: int
    ResourceTable: int
    ResidentNameTable: int
    ModuleReferenceTable: int
    ImportedNamesTable: int
    NonResidentNamesTable: int
    MovableEntries: int
    AlignmentShift: int
    ResourceSegments: int
    TargetOS: int
    OtherFlags: int
    ReturnThunks: int
    SegmentReferenceThunks: int
    MinCodeSwapArea: int
    ExpectedWindowsVersion: int

class LEHeader:
    Signature: int
    ByteOrder: int
    WordOrder: int
    FormatLevel: int
    CpuType: int
    OsType: int
    ModuleVersion: int
    ModuleFlags: int
    ModulePages: int
    EipObject: int
    Eip: int
    EspObject: int
    Esp: int
    PageSize: int
    LastPageSize: int
    FixupSectionSize: int
    ObjectTable: int
    ObjectCount: int
    ObjectPageMap: int
    ResourceTable: int
    ResourceCount: int
    ResidentNameTable: int
    EntryTable: int
    ImportModuleTable: int
    ImportModuleCount: int
    ImportProcedureTable: int
    DataPages: int
    NonResidentNameTable: int
    AutoDataObject: int
    HeapSize: int
    WinResOffset: int
    WinResLength: int
    DeviceId: int
    DdkVersion: int

class _Part:
    def data(self) -> memoryview:
        """The bytes as a read-only memoryview over the mapped file (no copy); ValueError after close()."""
    @property
    def entropy(self) -> float: ...
    @property
    def md5(self) -> str: ...
    @property
    def sha256(self) -> str: ...

class Section(_Part):
    @property
    def index(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def virtual_address(self) -> int: ...
    @property
    def virtual_size(self) -> int: ...
    @property
    def raw_address(self) -> int: ...
    @property
    def raw_size(self) -> int: ...
    @property
    def characteristics(self) -> int: ...
    @property
    def header(self) -> bytes: ...

class Overlay(_Part):
    @property
    def offset(self) -> int: ...
    @property
    def size(self) -> int: ...

class ImportFunction:
    name: Optional[str]
    hint: Optional[int]
    ordinal: Optional[int]
    slot_rva: int
    ordinal_name: Optional[str]

class ImportModule:
    name: str
    kind: str
    """"normal", "bound" or "delayLoad"."""
    iat_rva: int
    functions: list[ImportFunction]

class Export:
    @property
    def ordinal(self) -> int: ...
    @property
    def rva(self) -> int: ...
    @property
    def names(self) -> list[str]: ...
    @property
    def name(self) -> Optional[str]: ...
    @property
    def forwarder(self) -> Optional[str]: ...

class Resource:
    @property
    def index(self) -> int: ...
    @property
    def type(self) -> int: ...
    @property
    def type_name(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def language(self) -> str: ...
    @property
    def code_page(self) -> int: ...
    @property
    def offset(self) -> int: ...
    @property
    def size(self) -> int: ...
    def data(self) -> memoryview:
        """The resource's bytes as a read-only memoryview (no copy); ValueError after close()."""
    def text(self) -> str:
        """The resource's text view (resource script for menus, dialogs, string tables, ...)."""
    def image_png(self) -> Optional[bytes]:
        """The picture as PNG bytes; None when it is no picture. Present where the picture library is built."""

class Image:
    """An executable opened by the reader; properties load their part on first use."""
    @property
    def path(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> Image: ...
    def __exit__(self, *args: Any) -> None: ...
    def ensure(self, stages: Sequence[str]) -> None: ...
    def loaded(self, stage: str) -> bool: ...
    @property
    def kind(self) -> str: ...
    @property
    def is64(self) -> bool: ...
    @property
    def machine(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def dos_header(self) -> Optional[DosHeader]: ...
    @property
    def file_header(self) -> Optional[FileHeader]: ...
    @property
    def optional_header(self) -> Union[OptionalHeader32, OptionalHeader64, None]: ...
    @property
    def ne_header(self) -> Optional[NEHeader]: ...
    @property
    def le_header(self) -> Optional[LEHeader]: ...
    @property
    def sections(self) -> list[Section]: ...
    @property
    def imports(self) -> list[ImportModule]: ...
    @property
    def exports(self) -> list[Export]: ...
    @property
    def resources(self) -> list[Resource]: ...
    @property
    def version_info(self) -> Optional[dict[str, Any]]: ...
    @property
    def signature(self) -> Optional[dict[str, Any]]: ...
    @property
    def checksums(self) -> Optional[dict[str, Any]]: ...
    @property
    def imphash(self) -> str: ...
    @property
    def authentihash(self) -> str: ...
    @property
    def richhash(self) -> str: ...
    def strings(self) -> list[str]: ...
    def unicode_strings(self) -> list[str]: ...
    @property
    def rich_header(self) -> Optional[dict[str, Any]]: ...
    @property
    def relocations(self) -> Optional[list[dict[str, Any]]]: ...
    @property
    def overlay(self) -> Optional[Overlay]: ...
    @property
    def dotnet(self) -> Optional[dict[str, Any]]: ...
    @property
    def diagnostics(self) -> list[dict[str, Any]]: ...
    def data(self) -> memoryview: ...
    def to_json(self, fields: Optional[Sequence[str]] = None, indent: int = -1) -> str: ...

class ScanResult:
    path: str
    image: Optional[Image]
    error: Optional[str]
    @property
    def ok(self) -> bool: ...

class Scan(Iterator[ScanResult]):
    def __iter__(self) -> Scan: ...
    def __next__(self) -> ScanResult: ...
    def close(self) -> None: ...

def open(path: StrPath, stages: Optional[Sequence[str]] = None) -> Image:
    """Opens an executable file; raises Error with the reader's message."""

def load(data: bytes, name: str = "", stages: Optional[Sequence[str]] = None) -> Image:
    """An executable from bytes (the image keeps a copy)."""

def scan(paths: Iterator[StrPath] | Sequence[StrPath], jobs: int = 0, stages: Optional[Sequence[str]] = None) -> Scan:
    """Opens the files on worker threads; one ScanResult per file as each is done."""
