# NORVANE_SANITIZE=address,undefined or NORVANE_SANITIZE=thread instruments the whole build.
if(NORVANE_SANITIZE)
    set(_san -fsanitize=${NORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_compile_options(${_san})
    add_link_options(${_san})
endif()
