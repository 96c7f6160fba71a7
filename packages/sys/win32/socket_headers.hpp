// The system's socket headers on Windows, for the shared files of sys that only need the calls
// and structures both systems have alike (inet_pton, sockaddr_in, ntohs). CMake puts this folder,
// or its POSIX twin, on the include path of sys alone.
#pragma once

#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>
