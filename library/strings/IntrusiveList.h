#pragma once
// Doubly linked list threaded through its elements' own `next` and `previous`
// pointers, with a head of first and last element. The list does not own its
// elements: whoever unlinks one deletes it.

template <class T>
class IntrusiveList {
public:
    T* first() const { return head; }
    T* last() const { return tail; }
    static T* next(const T* item) { return item->next; }
    bool isEmpty() const { return head == nullptr; }

    void append(T* item)
    {
        item->next = nullptr;
        item->previous = tail;
        if (tail)
            tail->next = item;
        else
            head = item;
        tail = item;
    }

    // Unlinks any element and returns the one that followed it, so that a walk
    // can go on.
    T* unlink(T* item)
    {
        T* following = item->next;
        if (item->previous)
            item->previous->next = following;
        else
            head = following;
        if (following)
            following->previous = item->previous;
        else
            tail = item->previous;
        item->next = nullptr;
        item->previous = nullptr;
        return following;
    }

    // Unlinks and returns the first element; null when the list is empty.
    T* popFront()
    {
        T* item = head;
        if (item)
            unlink(item);
        return item;
    }

private:
    T* head = nullptr;
    T* tail = nullptr;
};
