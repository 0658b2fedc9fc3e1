# Writes OUT, a C++ source that holds the text of IN as the string NAME of
# the namespace servidor: the page's world table script, which the server
# adds to the page it serves.
#   cmake -DIN=file -DOUT=file.cpp -DNAME=kName -P embed.cmake
file(READ ${IN} text)
file(WRITE ${OUT} "// Made from ${IN} by embed.cmake.\nnamespace servidor {\nextern const char ${NAME}[];\n"
                  "const char ${NAME}[] = R\"zafiruna(${text})zafiruna\";\n}\n")
