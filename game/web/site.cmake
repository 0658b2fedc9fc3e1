# Lays out the page's site in SITE beside the game's files (zafiruna.js,
# .wasm, .data): index.html and sw.js from SOURCE with @TALO_WEB_VERSION@
# stamped in, the manifest, and the icons from DATA.  The version is the
# first 12 hex digits of a SHA-256 over everything the site serves, so that
# any change of any file makes a new one.
#   cmake -DSITE=DIR -DSOURCE=DIR -DDATA=DIR -P site.cmake
set(icons icono-32.png icono-192.png icono-512.png)
set(digests "")
foreach(file ${SITE}/zafiruna.js ${SITE}/zafiruna.wasm ${SITE}/zafiruna.data ${SOURCE}/index.html
             ${SOURCE}/sw.js ${SOURCE}/manifest.webmanifest)
  file(SHA256 ${file} digest)
  string(APPEND digests ${digest})
endforeach()
foreach(icon ${icons})
  file(SHA256 ${DATA}/${icon} digest)
  string(APPEND digests ${digest})
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 12 TALO_WEB_VERSION)
configure_file(${SOURCE}/index.html ${SITE}/index.html @ONLY)
configure_file(${SOURCE}/sw.js ${SITE}/sw.js @ONLY)
configure_file(${SOURCE}/manifest.webmanifest ${SITE}/manifest.webmanifest COPYONLY)
foreach(icon ${icons})
  configure_file(${DATA}/${icon} ${SITE}/${icon} COPYONLY)
endforeach()
