/* Android log interface as this library uses it (host build). */
#ifndef VANTREL_ANDROID_LOG_H
#define VANTREL_ANDROID_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_ERROR = 6
};

int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
