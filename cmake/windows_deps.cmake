# Libraries of the MinGW cross build, from the folder scripts/windows/deps.sh fills: OpenSSL,
# libjpeg-turbo, zstd, curl and libsodium static, nlohmann-json and Boost as headers. Boost.URL is
# compiled here from its own sources, since no Windows build of it ships with Debian.
# libjpeg-turbo, zstd and libsodium are found by pkg-config in the folder (the toolchain file
# points it there), as on Linux.
set(OPENSSL_ROOT_DIR "${BRINDLE_WIN_DEPS}")
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
# Static OpenSSL on Windows needs the socket and certificate-store libraries.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

find_package(nlohmann_json 3 REQUIRED PATHS "${BRINDLE_WIN_DEPS}/share/cmake/nlohmann_json" NO_DEFAULT_PATH)

add_library(brindle_boost_headers INTERFACE)
target_include_directories(brindle_boost_headers SYSTEM INTERFACE "${BRINDLE_WIN_DEPS}/include")
target_compile_definitions(brindle_boost_headers INTERFACE BOOST_ALL_NO_LIB)
add_library(Boost::boost ALIAS brindle_boost_headers)
add_library(brindle_boost_url STATIC "${PROJECT_SOURCE_DIR}/cmake/boost_url.cpp")
target_link_libraries(brindle_boost_url PUBLIC brindle_boost_headers)
add_library(Boost::url ALIAS brindle_boost_url)

# libsodium's headers then declare nothing as imported from a DLL.
add_compile_definitions(SODIUM_STATIC)
