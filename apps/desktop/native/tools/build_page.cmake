# cmake -DNPM=<npm> -DWEB_DIR=<page sources> -DOUT_DIR=<output> -P build_page.cmake
# Builds the page (type check + bundle) into OUT_DIR.
if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR "The page's npm dependencies are missing in ${WEB_DIR}: run scripts/setup.sh")
endif()
execute_process(
  COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The page's build failed (${result})")
endif()
