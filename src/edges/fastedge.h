/* Structured edge detection: the entry points the engine calls. */
#ifndef ZEP_FASTEDGE_H
#define ZEP_FASTEDGE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up hook of the edge model. The model is stored ready to use. */
void fastedge_datauncomp(void);

#ifdef __cplusplus
}
#endif

#endif
