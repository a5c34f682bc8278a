/* cmake/packed.ld: how the shipped programs are laid out for tools/pack_image.py, for both
 * the 32- and the 64-bit linker. Three sections keep the headers within 512 bytes:
 *   .text    all code and data; packed after the link, unpacked in place at the start
 *   .rsrc    resources, stored as they are (the shell reads the icons from the file)
 *   .idata   what must be there before the unpacking: the import table, which the
 *            loader fills (the linker finds it by this section name), and the decoder;
 *            the packed stream is appended at its end
 * An input section named nowhere here becomes a fourth section, which the tool refuses. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    __unpack_target = .;
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    *(.data)
    *(SORT(.data$*))
    *(.bss)
    *(COMMON)
    __unpack_target_end = .;
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .idata BLOCK(__section_alignment__) :
  {
    /* The import table as the default script orders it. */
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    *(.unpack)
    __unpack_stream = .;
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
}
