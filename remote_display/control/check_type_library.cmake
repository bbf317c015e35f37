# Checks the library identifier and version that a type library file carries, read from
# its header: the offset of the identifier in the GUID table, and the GUID table's place
# in the segment directory that follows the type descriptions' offsets.
#   cmake -DTLB=x.tlb -DLIBID=XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX -DMAJOR=1 -DMINOR=2 -P check_type_library.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${TLB} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")

# A little-endian 32-bit integer at a byte offset.
function(read_int32 offset result)
  if(offset LESS 0 OR offset GREATER size)
    message(FATAL_ERROR "${TLB}: offset ${offset} lies outside the file")
  endif()
  math(EXPR start "${offset} * 2")
  string(SUBSTRING "${hex}" ${start} 8 bytes)
  string(SUBSTRING "${bytes}" 6 2 b3)
  string(SUBSTRING "${bytes}" 4 2 b2)
  string(SUBSTRING "${bytes}" 2 2 b1)
  string(SUBSTRING "${bytes}" 0 2 b0)
  math(EXPR value "0x${b3}${b2}${b1}${b0}")
  set(${result} ${value} PARENT_SCOPE)
endfunction()

string(SUBSTRING "${hex}" 0 8 magic)
if(NOT magic STREQUAL "4d534654")
  message(FATAL_ERROR "${TLB}: not a type library (no MSFT header)")
endif()
read_int32(8 libidOffset)
read_int32(20 flags)
read_int32(24 version)
read_int32(32 typeCount)
# The header is 84 bytes, then one extra field when a help library is named, then the
# offsets of the type descriptions, then the segment directory; the GUID table is its
# sixth entry of 16 bytes.
math(EXPR directory "84 + 4 * ${typeCount}")
math(EXPR helpLibrary "(${flags} >> 8) & 1")
math(EXPR directory "${directory} + 4 * ${helpLibrary}")
math(EXPR guidEntry "${directory} + 5 * 16")
read_int32(${guidEntry} guidTable)
math(EXPR start "(${guidTable} + ${libidOffset}) * 2")
string(SUBSTRING "${hex}" ${start} 32 raw)

# The GUID as it is written: the first three groups little-endian, the rest byte by byte.
macro(swap from count out)
  set(${out} "")
  foreach(i RANGE ${count})
    math(EXPR at "${from} + (${count} - ${i}) * 2")
    string(SUBSTRING "${raw}" ${at} 2 pair)
    string(APPEND ${out} "${pair}")
  endforeach()
endmacro()
swap(0 3 g1)
swap(8 1 g2)
swap(12 1 g3)
string(SUBSTRING "${raw}" 16 4 g4)
string(SUBSTRING "${raw}" 20 12 g5)
string(TOUPPER "${g1}-${g2}-${g3}-${g4}-${g5}" found)
string(TOUPPER "${LIBID}" expected)

math(EXPR major "${version} % 65536")
math(EXPR minor "${version} / 65536")
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${TLB}: library identifier {${found}}, expected {${expected}}")
endif()
if(NOT major EQUAL MAJOR OR NOT minor EQUAL MINOR)
  message(FATAL_ERROR "${TLB}: version ${major}.${minor}, expected ${MAJOR}.${MINOR}")
endif()
