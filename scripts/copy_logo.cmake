# The logo is optional: copy it only when the tree has one.
if(EXISTS ${SRC}/quillane.png)
  file(COPY ${SRC}/quillane.png DESTINATION ${DST})
endif()
