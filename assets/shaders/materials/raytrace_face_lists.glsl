// The partition grid's face lists ("FacesLinkedListBuffer"): word 0 counts
// the nodes asked for this frame, node n is words 1 + 2n (face, next node +
// 1). The buffer is larger than the storage block a driver must allow (2^27
// bytes), so it is bound as three ranges, each but the last of one length,
// under the block name and the name followed by 1 and 2; these read and
// write it as one array of words. Word 0 lies in the first range.
//
// RT_FACE_LIST_ACCESS qualifies the blocks (readonly by default);
// RT_FACE_LIST_WRITE adds rt_face_list_store.

#ifndef MATERIALS_RAYTRACE_FACE_LISTS_GLSL
#define MATERIALS_RAYTRACE_FACE_LISTS_GLSL

#ifndef RT_FACE_LIST_ACCESS
#define RT_FACE_LIST_ACCESS readonly
#endif

layout(std430) RT_FACE_LIST_ACCESS buffer FacesLinkedListBuffer { uint words[]; } rt_face_list0;
layout(std430) RT_FACE_LIST_ACCESS buffer FacesLinkedListBuffer1 { uint words[]; } rt_face_list1;
layout(std430) RT_FACE_LIST_ACCESS buffer FacesLinkedListBuffer2 { uint words[]; } rt_face_list2;

uint rt_face_list_words()
{
    return uint(rt_face_list0.words.length()) + uint(rt_face_list1.words.length()) +
           uint(rt_face_list2.words.length());
}

// Nodes the lists can hold.
uint rt_face_list_capacity()
{
    return (rt_face_list_words() - 1u) / 2u;
}

// Word w < rt_face_list_words().
uint rt_face_list_load(uint w)
{
    uint n = uint(rt_face_list0.words.length());
    if (w < n)
        return rt_face_list0.words[w];
    if (w < 2u * n)
        return rt_face_list1.words[w - n];
    return rt_face_list2.words[w - 2u * n];
}

#ifdef RT_FACE_LIST_WRITE
void rt_face_list_store(uint w, uint value)
{
    uint n = uint(rt_face_list0.words.length());
    if (w < n)
        rt_face_list0.words[w] = value;
    else if (w < 2u * n)
        rt_face_list1.words[w - n] = value;
    else
        rt_face_list2.words[w - 2u * n] = value;
}
#endif

#endif
