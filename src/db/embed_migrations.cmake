# Writes a C++ source holding every migration file of MIGRATIONS_DIR as a
# byte array, in ascending name order, for migrate.cpp to serve.
#   cmake -DMIGRATIONS_DIR=... -DOUTPUT=... -P embed_migrations.cmake
file(GLOB files RELATIVE ${MIGRATIONS_DIR} ${MIGRATIONS_DIR}/*.sql)
list(SORT files)

set(body "// Generated from src/db/migrations by embed_migrations.cmake; do not edit.\n")
string(APPEND body "#include \"db/embedded_migrations.h\"\n\nnamespace orvo::db::detail {\nnamespace {\n")
set(index 0)
set(table "")
foreach(name IN LISTS files)
  if(NOT name MATCHES "^[0-9][0-9][0-9][0-9]_[a-z0-9]+(_[a-z0-9]+)*\\.sql$")
    message(FATAL_ERROR "migration file name not of the form 0000_words.sql: ${name}")
  endif()
  file(READ ${MIGRATIONS_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char k_file_${index}[] = {${bytes} '\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(k_file_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst EmbeddedFile k_embedded_migrations[] = {\n${table}};\n")
string(APPEND body "const std::size_t k_embedded_migration_count = ${index};\n\n}  // namespace orvo::db::detail\n")

file(WRITE ${OUTPUT} "${body}")
