/* Basic types shared by the host camera library and the refocus engine. */
#ifndef KELM_TYPES_H
#define KELM_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *MHandle;
typedef int32_t MLong;    /* always 32 bits, also on LP64 hosts */
typedef uint32_t MDWord;
typedef uint8_t MByte;
typedef int32_t MRESULT;

/* Rectangle {left, top, right, bottom}; right and bottom are exclusive. */
typedef struct {
  MLong left;
  MLong top;
  MLong right;
  MLong bottom;
} MRECT;

/* Pixel format codes of TORQOFFSCREEN. */
#define KELM_PAF_RGB24_B8G8R8 0x201u  /* BGR24, one plane */
#define KELM_PAF_YUYV 0x501u          /* YUY2: Y0 U Y1 V per pixel pair */
#define KELM_PAF_I420 0x601u          /* three planes, 4:2:0 */
#define KELM_PAF_NV21 0x802u          /* luma plane + interleaved V,U at half size */
#define KELM_PAF_NV16 0x804u          /* luma plane + interleaved V,U, one row per luma row */

/* Host image descriptor: format, size, four planes and their pitches in bytes. */
typedef struct {
  MDWord u32PixelArrayFormat;
  MLong i32Width;
  MLong i32Height;
  MByte *ppu8Plane[4];
  MLong pi32Pitch[4];
} TORQOFFSCREEN;

#ifdef __cplusplus
}
#endif

#endif /* KELM_TYPES_H */
