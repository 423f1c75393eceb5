# shellcheck shell=bash
# The build recipe of scripts/windows-deps.sh, sourced by it: how each library is configured
# and built for Windows. The cache key of the prefix covers this file (and not the driver's),
# so any change here builds the libraries again.
#
# Set by the driver: $work (a scratch folder), $stage (the prefix being filled), $prefix (its
# final path), $parallel, the cross tools in CC, AR, ...; `fetch NAME` sets $src.

# A static-only prefix: private dependencies are plain dependencies, so the ordinary (not
# --static) query that CMake's pkg_check_modules makes gets every library to link.
merge_private_libs() {
  local file=$1 private
  private=$(sed -n 's/^Libs.private:[[:space:]]*//p' "$file" | tr '\n' ' ')
  sed -i -e '/^Libs.private:/d' -e 's/^Requires.private:/Requires:/' "$file"
  if [[ -n ${private// /} ]]; then
    sed -i "s|^Libs:\(.*\)$|Libs:\1 ${private}|" "$file"
  fi
}

build_brotli() {
  fetch brotli
  log "building brotli"
  # The three libraries are plain C files; compiling them directly avoids brotli's build of
  # shared libraries and command-line tool.
  local part objects
  for part in common dec enc; do
    objects=()
    for file in "$src"/c/"$part"/*.c; do
      local object=$work/brotli-$part-$(basename "${file%.c}").o
      $CC $CFLAGS -I"$src/c/include" -c "$file" -o "$object" &
      objects+=("$object")
      (($(jobs -rp | wc -l) < parallel)) || wait -n
    done
    wait
    $AR rcs "$stage/lib/libbrotli$part.a" "${objects[@]}"
  done
  cp -r "$src/c/include/brotli" "$stage/include/"
  local version=${built_versions[brotli]%%-*}
  cat >"$stage/lib/pkgconfig/libbrotlicommon.pc" <<PC
prefix=$prefix
Name: libbrotlicommon
Description: Brotli common dictionary library
Version: $version
Libs: -L\${prefix}/lib -lbrotlicommon
Cflags: -I\${prefix}/include
PC
  for part in dec enc; do
    cat >"$stage/lib/pkgconfig/libbrotli$part.pc" <<PC
prefix=$prefix
Name: libbrotli$part
Description: Brotli ${part}oder library
Version: $version
Requires: libbrotlicommon
Libs: -L\${prefix}/lib -lbrotli$part
Cflags: -I\${prefix}/include
PC
  done
}

build_sodium() {
  fetch libsodium
  log "building libsodium"
  (
    cd "$src"
    # Debian's source is the upstream repository's tree, without the generated configure.
    autoreconf -fi >/dev/null 2>&1
    ./configure -q --host=$triplet --prefix="$stage" --disable-shared --enable-static \
      --enable-minimal --disable-dependency-tracking --disable-pie --disable-ssp >/dev/null
    make -s -j"$parallel" -C src/libsodium install >/dev/null
    make -s install-pkgconfigDATA >/dev/null
  )
  # Without SODIUM_STATIC the headers would declare the functions as imported from a DLL on
  # compilers that follow MSVC's conventions.
  sed -i 's|^Cflags:\(.*\)$|Cflags:\1 -DSODIUM_STATIC|' "$stage/lib/pkgconfig/libsodium.pc"
}

build_curl() {
  fetch curl
  log "building libcurl"
  (
    cd "$src"
    ./configure -q --host=$triplet --prefix="$stage" --disable-shared --enable-static \
      --with-schannel --without-openssl --without-gnutls --without-mbedtls --without-wolfssl \
      --without-ca-bundle --without-ca-path --without-ca-fallback \
      --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
      --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
      --disable-gopher --disable-mqtt --disable-manual --disable-libcurl-option --disable-ntlm-wb \
      --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2 \
      --without-winidn --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-quiche \
      --without-librtmp --without-libssh2 --without-libssh --without-libgsasl \
      --disable-dependency-tracking >/dev/null
    make -s -j"$parallel" -C lib >/dev/null
    make -s -C lib install >/dev/null
    make -s -C include install >/dev/null
    make -s install-pkgconfigDATA >/dev/null
  )
}

install_httplib() {
  fetch cpp-httplib
  # The whole library in one header; no TLS or compression in the tests' plain HTTP servers.
  cp "$src/httplib.h" "$stage/include/"
  cat >"$stage/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
Name: cpp-httplib
Description: A C++ HTTP server and client library, header only
Version: ${built_versions[cpp-httplib]%%-*}
Libs: -lws2_32
Cflags: -I\${prefix}/include
PC
}

install_json() {
  cp -r /usr/include/nlohmann "$stage/include/"
  mkdir -p "$stage/share/cmake" "$stage/share/pkgconfig"
  # Its CMake package finds the headers relative to itself, so the copy points into the prefix.
  cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"
  sed "s|^prefix=.*|prefix=$prefix|" /usr/share/pkgconfig/nlohmann_json.pc >"$stage/share/pkgconfig/nlohmann_json.pc"
}

