// Precompiled header of the targets that speak HTTP or WebSocket through Beast themselves (the
// stand-ins, the test fixtures, the benchmarks): the shell's own heavy headers and Beast's.
#pragma once

#include "pch.h"  // this folder's: tests/support/pch.h would shadow it on the include path

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
