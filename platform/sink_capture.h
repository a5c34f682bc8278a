/* platform/sink_capture.h: the message sink that keeps reports instead of showing them
 * (tools and tests); the launcher links the message-box sink instead. */
#ifndef SINK_CAPTURE_H
#define SINK_CAPTURE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CapturedReport {
    unsigned count;      /* reports since the last reset */
    char code[16];       /* the last report's caption */
    char text[4096];     /* the last report's text */
} CapturedReport;

const CapturedReport *SinkCaptured(void);
void SinkReset(void);

#ifdef __cplusplus
}
#endif

#endif
