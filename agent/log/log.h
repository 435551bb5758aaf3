/*
 * Defines the logging macros: VH_LOG asks admittingLogger whether the process-wide logger takes
 * the level, streams the expression into an ostringstream, and passes the text to that same
 * logger's log(). The do/while(false) wrapper makes each use a single statement, so it works after
 * an unbraced if/else. The five level macros only fix the level argument.
 */
#pragma once
// VH_LOG(level, "TAG: " << a << b): builds the text only when the process-wide
// logger admits the level, so a suppressed message costs no formatting.
#include <sstream>

#include "agent/log/logger.h"

#define VH_LOG(level, stream_expr)                                                         \
  do {                                                                                     \
    if (::velmora::agent::Logger* vh_logger_ = ::velmora::agent::admittingLogger(level)) { \
      std::ostringstream vh_text_;                                                         \
      vh_text_ << stream_expr;                                                             \
      vh_logger_->log(level, vh_text_.str());                                              \
    }                                                                                      \
  } while (false)

// A message passes when the logger's level is at least its own, so a logger at LOG_LEVEL_WARNING
// (1) passes VH_ERROR and VH_WARNING only.
#define VH_ERROR(stream_expr) VH_LOG(::velmora::agent::LOG_LEVEL_ERROR, stream_expr)
#define VH_WARNING(stream_expr) VH_LOG(::velmora::agent::LOG_LEVEL_WARNING, stream_expr)
#define VH_INFO(stream_expr) VH_LOG(::velmora::agent::LOG_LEVEL_INFO, stream_expr)
#define VH_DEBUG(stream_expr) VH_LOG(::velmora::agent::LOG_LEVEL_DEBUG, stream_expr)
#define VH_TRACE(stream_expr) VH_LOG(::velmora::agent::LOG_LEVEL_TRACE, stream_expr)
