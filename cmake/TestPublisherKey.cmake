# orvo_test_publisher_key(FOLDER): a throwaway Ed25519 publisher key pair for a test build,
# FOLDER/publisher.pem and FOLDER/publisher.pub.pem, made once by OpenSSL and never committed.
function(orvo_test_publisher_key folder)
  if(EXISTS ${folder}/publisher.pub.pem)
    return()
  endif()
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND openssl genpkey -algorithm ed25519 -out publisher.pem
                  WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND openssl pkey -in publisher.pem -pubout -out publisher.pub.pem
                  WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
